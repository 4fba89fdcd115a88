/*
 * Keeps the settings in the map m_Values, which both constructors fill from m_Path through load.
 * The getters go through text, and the numeric ones parse what it gives, so a value from the file
 * and one set in memory are read the same way. Setters and removals change only the map; nothing
 * reaches the disk until sync is called. On failure sync fills error, answers false and leaves the
 * old settings file in place.
 */
#include "QSettingsDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace screnvo {

namespace {

QString Key(const std::string& key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// Without a precision, std::to_chars gives the fewest digits that read back as the same T. The
// type matters: 0.1f gives "0.1" as a float, but would give "0.10000000149011612" if widened to
// double first.
template <class T>
QString ShortestText(T v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return QString::fromLatin1(buf, res.ptr - buf);
}

}  // namespace

// The QSettings object here is a temporary that only supplies the path; load then opens that path
// as an ini file.
QSettingsDefaultsStore::QSettingsDefaultsStore()
    : m_Path(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Screnvo", "Screnvo").fileName())
{
    load();
}

QSettingsDefaultsStore::QSettingsDefaultsStore(const std::string& path) : m_Path(QString::fromStdString(path))
{
    load();
}

QSettingsDefaultsStore::~QSettingsDefaultsStore() = default;

void QSettingsDefaultsStore::load()
{
    QSettings file(m_Path, QSettings::IniFormat);
    // Keys of other groups come in as "group/key", so sync writes them back with the rest and
    // removeAll drops them too.
    for (const QString& key : file.allKeys()) m_Values.insert(key, file.value(key));
}

std::string QSettingsDefaultsStore::fileName() const { return m_Path.toStdString(); }

// The value as the text it is in the file. A list (an unquoted comma in the
// file) or a binary value is no setting's form: it reads as absent.
bool QSettingsDefaultsStore::text(const std::string& key, std::string& out) const
{
    const QVariant v = m_Values.value(Key(key));
    if (!v.isValid()) return false;
    // Plain ini values arrive as strings; the number cases serve values put into the map in
    // memory, such as the LongLong of setInt.
    switch (v.typeId()) {
    case QMetaType::QString: out = v.toString().toStdString(); return true;
    case QMetaType::Int:
    case QMetaType::LongLong: out = std::to_string(v.toLongLong()); return true;
    case QMetaType::UInt:
    case QMetaType::ULongLong: out = std::to_string(v.toULongLong()); return true;
    case QMetaType::Double: out = ShortestText(v.toDouble()).toStdString(); return true;
    case QMetaType::Float: out = ShortestText(v.toFloat()).toStdString(); return true;
    default: return false;
    }
}

// Looks at the key alone: a list value, for which text answers false, still counts as present
// here.
bool QSettingsDefaultsStore::has(const std::string& key) const { return m_Values.contains(Key(key)); }

bool QSettingsDefaultsStore::getInt(const std::string& key, int64_t& out) const
{
    std::string t;
    return text(key, t) && ParseStoredInt(t, out);
}

bool QSettingsDefaultsStore::getDouble(const std::string& key, double& out) const
{
    std::string t;
    return text(key, t) && ParseStoredDouble(t, out);
}

bool QSettingsDefaultsStore::getFloat(const std::string& key, float& out) const
{
    double d = 0;
    if (!getDouble(key, d)) return false;
    // Reached only after a successful read, so the caller's value stays when the key is absent or
    // does not parse.
    out = static_cast<float>(d);
    return true;
}

bool QSettingsDefaultsStore::getString(const std::string& key, std::string& out) const { return text(key, out); }

void QSettingsDefaultsStore::setInt(const std::string& key, int64_t value)
{
    m_Values.insert(Key(key), static_cast<qlonglong>(value));
}

void QSettingsDefaultsStore::setDouble(const std::string& key, double value)
{
    m_Values.insert(Key(key), ShortestText(value));
}

void QSettingsDefaultsStore::setFloat(const std::string& key, float value)
{
    m_Values.insert(Key(key), ShortestText(value));
}

void QSettingsDefaultsStore::setString(const std::string& key, const std::string& value)
{
    m_Values.insert(Key(key), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void QSettingsDefaultsStore::remove(const std::string& key) { m_Values.remove(Key(key)); }

void QSettingsDefaultsStore::removeAll() { m_Values.clear(); }

bool QSettingsDefaultsStore::sync(std::string& error)
{
    const std::string path = fileName();
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!QDir().mkpath(QString::fromStdString(folder))) {
        error = path + ": its folder could not be made";
        return false;
    }
    // Made beside the target because rename cannot move a file across file systems. mkstemp
    // replaces the X's in temp itself.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    close(fd);
    const QString tempPath = QString::fromStdString(temp);
    // Captures temp by reference, so it removes the file under whichever name it has when the
    // failure occurs. tempPath keeps the first name, whose lock file may also be left behind.
    auto fail = [&](const std::string& reason) {
        unlink(temp.c_str());
        QFile::remove(tempPath + ".lock");
        QFile::remove(QString::fromStdString(temp) + ".lock");
        error = path + ": " + reason;
        return false;
    };
    {
        // The inner scope ends this object before the file is renamed, so it cannot write to the
        // old name later.
        QSettings out(tempPath, QSettings::IniFormat);
        for (auto it = m_Values.cbegin(); it != m_Values.cend(); ++it) out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError) return fail("the file could not be written");
    }
    // What the write left in the file, read back under another name (QSettings
    // answers a name it wrote from memory): a cut file lacks values.
    std::string check = temp + "c";
    if (rename(temp.c_str(), check.c_str()) != 0) return fail(strerror(errno));
    temp = check;
    {
        QSettings back(QString::fromStdString(check), QSettings::IniFormat);
        // The key count catches lost or extra keys; the loop below then catches values that were
        // cut or changed.
        if (back.status() != QSettings::NoError || back.allKeys().size() != m_Values.size())
            return fail("the file could not be written in full");
        for (auto it = m_Values.cbegin(); it != m_Values.cend(); ++it) {
            // Compared as text because types do not survive the ini file: a LongLong 5 in the map
            // comes back as the string "5".
            if (back.value(it.key()).toString() != it.value().toString())
                return fail("the file could not be written in full");
        }
    }
    // The data must be on the disk before the rename; otherwise a crash could leave the new name
    // on a file without its contents.
    fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        // Copied before close, which may overwrite errno.
        std::string reason = strerror(errno);
        if (fd >= 0) close(fd);
        return fail(reason);
    }
    close(fd);
    // Replaces the old file in one step: another reader sees either the old settings or the new
    // ones.
    if (rename(temp.c_str(), path.c_str()) != 0) return fail(strerror(errno));
    return true;
}

}  // namespace screnvo
