#pragma once
// IDefaultsStore over QSettings: Screnvo's settings file,
// $XDG_CONFIG_HOME/Screnvo/Screnvo.conf (~/.config/Screnvo/Screnvo.conf),
// an ini text with every key ungrouped (under [General]). Integers are
// written as integers, doubles and floats as their shortest exact text,
// strings as UTF-8.
//
// The file is read once, when the object is made; the values then live in
// memory. sync writes them whole (with the file's other groups, kept as
// read) through QSettings into a temporary file in the same folder, reads
// that back and renames it over the old file only when it holds every
// value: QSettings itself carries on after a failed write (a full disk, a
// file-size limit) and would replace the old file with a cut one.
// Only QtCore is used; one thread at a time.

#include <QMap>
#include <QString>
#include <QVariant>

#include <string>

#include "IDefaultsStore.h"

namespace screnvo {

class QSettingsDefaultsStore : public IDefaultsStore {
public:
    // The program's own settings file.
    QSettingsDefaultsStore();
    // An ini file at `path` (tests).
    explicit QSettingsDefaultsStore(const std::string& path);
    ~QSettingsDefaultsStore() override;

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

    std::string fileName() const;

private:
    bool text(const std::string& key, std::string& out) const;

    void load();

    QString m_Path;
    QMap<QString, QVariant> m_Values;
};

}  // namespace screnvo
