/*
 * Builds a JSON object as text, one string member at a time. The constructor opens the brace, the
 * Add methods append members, with numbers first printed to text, and Finish closes the object.
 * Keys and values pass through AppendEscaped, which checks each UTF-8 sequence before copying it.
 */
#include "JsonText.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Length of the valid UTF-8 sequence starting at p (at most `left` bytes),
// 0 when it is not one: overlong forms, surrogates and values above
// U+10FFFF are refused.
size_t Utf8SequenceLength(const unsigned char* p, size_t left)
{
    unsigned char c = p[0];
    size_t need;
    uint32_t min;
    uint32_t value;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
        min = 0x80;
        value = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        min = 0x800;
        value = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        min = 0x10000;
        value = c & 0x07u;
    } else {
        return 0;
    }
    if (left < need) return 0;
    for (size_t i = 1; i < need; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    // Rejects what the lead byte alone lets through: E0 80 80 decodes to 0, below 0x800, and ED A0
    // 80 to the surrogate 0xD800. E2 82 AC gives 0x20AC and passes.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return need;
}

}  // namespace

CJsonText::CJsonText() : m_Text("{\n") {}

void CJsonText::AppendEscaped(std::string& out, const char* text)
{
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    size_t left = std::strlen(reinterpret_cast<const char*>(p));
    while (left > 0) {
        unsigned char c = *p;
        size_t n = Utf8SequenceLength(p, left);
        // Skips one byte only, so that reading resumes at the next valid character: E2 82 followed
        // by 'A' gives two U+FFFD and then the 'A'.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++p;
            --left;
            continue;
        }
        if (n > 1) {
            out.append(reinterpret_cast<const char*>(p), n);
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        p += n;
        left -= n;
    }
}

void CJsonText::Add(const char* key, const char* value)
{
    if (m_Finished) return;
    // The comma goes before each member but the first, so that none follows the last one, which
    // JSON forbids.
    if (m_Members++ > 0) m_Text += ",\n";
    m_Text += '"';
    AppendEscaped(m_Text, key);
    m_Text += "\" : \"";
    AppendEscaped(m_Text, value);
    m_Text += '"';
}

void CJsonText::AddInt(const char* key, int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%" PRId64, value);
    Add(key, text);
}

void CJsonText::AddSeconds(const char* key, double seconds)
{
    char text[352];  // "%lf" of the largest double
    std::snprintf(text, sizeof(text), "%lf", seconds);
    Add(key, text);
}

const std::string& CJsonText::Finish()
{
    // The closing brace is added once, so repeated calls return the same text.
    if (!m_Finished) {
        if (m_Members > 0) m_Text += "\n";
        m_Text += "}\n";
        m_Finished = true;
    }
    return m_Text;
}
