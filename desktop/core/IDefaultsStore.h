#pragma once
// The key-value store under the settings: one value per key, ungrouped.
// The settings logic (Settings.h) reads and writes through this interface
// only; the program uses the QSettings file (desktop/widgets/), tests the
// in-memory store (MemoryDefaultsStore.h).
//
// Reading never fails hard: a key that is absent, or whose value does not
// read as the asked type, answers false and leaves `out` untouched; the
// caller then applies its default. Integers are 32-bit: a whole number
// outside -2^31 .. 2^32-1 (the signed and unsigned 32-bit forms) reads as
// absent. A text value reads as a number when it is one whole (spaces
// around it allowed), as QSettings' own conversion does.
// Called on the main thread (or by one thread at a time).

#include <cstdint>
#include <string>

namespace screnvo {

class IDefaultsStore {
public:
    virtual ~IDefaultsStore() = default;

    virtual bool has(const std::string& key) const = 0;
    virtual bool getInt(const std::string& key, int64_t& out) const = 0;
    virtual bool getDouble(const std::string& key, double& out) const = 0;
    virtual bool getFloat(const std::string& key, float& out) const = 0;
    virtual bool getString(const std::string& key, std::string& out) const = 0;

    virtual void setInt(const std::string& key, int64_t value) = 0;
    virtual void setDouble(const std::string& key, double value) = 0;
    virtual void setFloat(const std::string& key, float value) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;

    virtual void remove(const std::string& key) = 0;
    virtual void removeAll() = 0;

    // Makes what was set permanent. False when it could not be written;
    // `error` then says where and why ("PATH: reason").
    virtual bool sync(std::string& error) = 0;
};

// The text forms both stores accept for numbers (see above).
bool ParseStoredInt(const std::string& text, int64_t& out);
bool ParseStoredDouble(const std::string& text, double& out);
// An integer inside the range getInt answers.
bool IsStoredIntRange(int64_t value);

}  // namespace screnvo
