/*
 * Settings live in one map from key to a value tagged as integer, double or text, and conversion
 * happens on reading, not on writing. Each typed getter looks the key up, tries the types the
 * value may hold and hands stored text to the matching parse function. A getter that returns false
 * leaves its output as it was, so a caller can preset a default. The setters replace value and
 * type together, and sync only reports an error text set beforehand.
 */
#include "MemoryDefaultsStore.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace screnvo {

namespace {

// The text without the white space around it.
std::string_view Trimmed(const std::string& text)
{
    size_t from = 0;
    size_t to = text.size();
    while (from < to && isspace(static_cast<unsigned char>(text[from]))) ++from;
    while (to > from && isspace(static_cast<unsigned char>(text[to - 1]))) --to;
    return std::string_view(text).substr(from, to - from);
}

}  // namespace

// Covers signed and unsigned 32-bit values together, -2147483648 to 4294967295.
bool IsStoredIntRange(int64_t value) { return value >= INT32_MIN && value <= static_cast<int64_t>(UINT32_MAX); }

bool ParseStoredInt(const std::string& text, int64_t& out)
{
    std::string_view t = Trimmed(text);
    // from_chars takes a minus sign but no plus, so a leading plus is dropped first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up: "42" passes, while "42px" and "2.0" stop early and fail.
    // 4294967296 parses but is out of range.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !IsStoredIntRange(v)) return false;
    out = v;
    return true;
}

bool ParseStoredDouble(const std::string& text, double& out)
{
    std::string_view t = Trimmed(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0;
    // from_chars ignores the locale, so the decimal sign is a point everywhere.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return false;
    out = v;
    return true;
}

bool MemoryDefaultsStore::has(const std::string& key) const { return m_Values.count(key) != 0; }

bool MemoryDefaultsStore::getInt(const std::string& key, int64_t& out) const
{
    auto it = m_Values.find(key);
    if (it == m_Values.end()) return false;
    if (const int64_t* i = std::get_if<int64_t>(&it->second)) {
        // setInt stores without a check, so a larger value fails only here; getDouble and
        // getString still return it.
        if (!IsStoredIntRange(*i)) return false;
        out = *i;
        return true;
    }
    if (const double* d = std::get_if<double>(&it->second)) {
        // A whole double reads as the integer (the file store writes 2.0 as "2").
        if (!std::isfinite(*d) || std::trunc(*d) != *d || *d < INT32_MIN || *d > UINT32_MAX) return false;
        // The test above let only whole, finite numbers through, so the cast loses nothing.
        out = static_cast<int64_t>(*d);
        return true;
    }
    return ParseStoredInt(std::get<std::string>(it->second), out);
}

bool MemoryDefaultsStore::getDouble(const std::string& key, double& out) const
{
    auto it = m_Values.find(key);
    if (it == m_Values.end()) return false;
    if (const int64_t* i = std::get_if<int64_t>(&it->second)) {
        out = static_cast<double>(*i);
        return true;
    }
    if (const double* d = std::get_if<double>(&it->second)) {
        out = *d;
        return true;
    }
    return ParseStoredDouble(std::get<std::string>(it->second), out);
}

bool MemoryDefaultsStore::getFloat(const std::string& key, float& out) const
{
    double d = 0;
    if (!getDouble(key, d)) return false;
    out = static_cast<float>(d);
    return true;
}

bool MemoryDefaultsStore::getString(const std::string& key, std::string& out) const
{
    auto it = m_Values.find(key);
    if (it == m_Values.end()) return false;
    if (const std::string* s = std::get_if<std::string>(&it->second)) {
        out = *s;
        return true;
    }
    // As in the file, where every value is text: a number reads as its digits.
    char buf[32];
    std::to_chars_result r;
    if (const int64_t* i = std::get_if<int64_t>(&it->second)) {
        r = std::to_chars(buf, buf + sizeof(buf), *i);
    } else {
        r = std::to_chars(buf, buf + sizeof(buf), std::get<double>(it->second));
    }
    // to_chars writes no terminating NUL, so its end pointer gives the length.
    out.assign(buf, r.ptr);
    return true;
}

void MemoryDefaultsStore::setInt(const std::string& key, int64_t value) { m_Values[key] = value; }

void MemoryDefaultsStore::setDouble(const std::string& key, double value) { m_Values[key] = value; }

// Widening is exact, so getFloat returns the same float, but getString shows the double's digits:
// 0.1f reads as 0.10000000149011612.
void MemoryDefaultsStore::setFloat(const std::string& key, float value) { m_Values[key] = static_cast<double>(value); }

void MemoryDefaultsStore::setString(const std::string& key, const std::string& value) { m_Values[key] = value; }

void MemoryDefaultsStore::remove(const std::string& key) { m_Values.erase(key); }

void MemoryDefaultsStore::removeAll() { m_Values.clear(); }

bool MemoryDefaultsStore::sync(std::string& error)
{
    // The text is not used up: sync keeps failing until setSyncError clears it.
    if (m_SyncError.empty()) return true;
    error = m_SyncError;
    return false;
}

}  // namespace screnvo
