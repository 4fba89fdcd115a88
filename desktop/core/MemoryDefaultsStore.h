#pragma once
// IDefaultsStore in memory, for tests and the fuzz target. Keeps each value
// with the type it was set with; reading converts as the file store does
// (a text "42" reads as an integer, a whole double as an integer, an
// integer as a double). sync succeeds unless a test made it fail.

#include <map>
#include <string>
#include <variant>

#include "IDefaultsStore.h"

namespace screnvo {

class MemoryDefaultsStore : public IDefaultsStore {
public:
    using Value = std::variant<int64_t, double, std::string>;

    bool has(const std::string& key) const override;
    bool getInt(const std::string& key, int64_t& out) const override;
    bool getDouble(const std::string& key, double& out) const override;
    bool getFloat(const std::string& key, float& out) const override;
    bool getString(const std::string& key, std::string& out) const override;
    void setInt(const std::string& key, int64_t value) override;
    void setDouble(const std::string& key, double value) override;
    void setFloat(const std::string& key, float value) override;
    void setString(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    void removeAll() override;
    bool sync(std::string& error) override;

    const std::map<std::string, Value>& values() const { return m_Values; }
    // The next sync fails with this text (empty: it succeeds).
    void setSyncError(const std::string& error) { m_SyncError = error; }

private:
    std::map<std::string, Value> m_Values;
    std::string m_SyncError;
};

}  // namespace screnvo
