#include "QSettingsDefaultsStore.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <charconv>

namespace {

QString Key(const std::string& key)
{
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

template <class T> QString ShortestText(T v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return QString::fromLatin1(buf, res.ptr - buf);
}

} // namespace

QSettingsDefaultsStore::QSettingsDefaultsStore()
    : m_Settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Screnvo", "Screnvo"))
{
}

QSettingsDefaultsStore::QSettingsDefaultsStore(const std::string& path)
    : m_Settings(std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat))
{
}

QSettingsDefaultsStore::~QSettingsDefaultsStore() = default;

std::string QSettingsDefaultsStore::fileName() const
{
    return m_Settings->fileName().toStdString();
}

// The value as the text it is in the file. A list (an unquoted comma in the
// file) or a binary value is no setting's form: it reads as absent.
bool QSettingsDefaultsStore::text(const std::string& key, std::string& out) const
{
    const QVariant v = m_Settings->value(Key(key));
    if (!v.isValid()) return false;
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

bool QSettingsDefaultsStore::has(const std::string& key) const
{
    return m_Settings->contains(Key(key));
}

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
    out = static_cast<float>(d);
    return true;
}

bool QSettingsDefaultsStore::getString(const std::string& key, std::string& out) const
{
    return text(key, out);
}

void QSettingsDefaultsStore::setInt(const std::string& key, int64_t value)
{
    m_Settings->setValue(Key(key), static_cast<qlonglong>(value));
}

void QSettingsDefaultsStore::setDouble(const std::string& key, double value)
{
    m_Settings->setValue(Key(key), ShortestText(value));
}

void QSettingsDefaultsStore::setFloat(const std::string& key, float value)
{
    m_Settings->setValue(Key(key), ShortestText(value));
}

void QSettingsDefaultsStore::setString(const std::string& key, const std::string& value)
{
    m_Settings->setValue(Key(key), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void QSettingsDefaultsStore::remove(const std::string& key)
{
    m_Settings->remove(Key(key));
}

void QSettingsDefaultsStore::removeAll()
{
    m_Settings->clear();
}

bool QSettingsDefaultsStore::sync(std::string& error)
{
    m_Settings->sync();
    switch (m_Settings->status()) {
    case QSettings::NoError: return true;
    case QSettings::AccessError: error = fileName() + ": the file could not be written"; return false;
    case QSettings::FormatError: error = fileName() + ": the file is damaged"; return false;
    }
    return false;
}
