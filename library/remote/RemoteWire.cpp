/*
 * Turns UTF-16LE from the wire into UTF-8 and fits UTF-8 text into fixed buffers.
 */
#include "RemoteWire.h"

namespace zemremote {

namespace {

void PutUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string Utf16LEToUtf8(const uint8_t* data, size_t bytes)
{
    std::string out;
    const size_t units = bytes / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = data[2 * i] | (data[2 * i + 1] << 8);
        // The test on i + 1 keeps the read of the second unit inside the data; a high surrogate at
        // the very end falls through to U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const uint32_t low = data[2 * i + 2] | (data[2 * i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                PutUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        PutUtf8(out, c);
    }
    return out;
}

void CopyUtf8Cut(char* out, size_t size, const std::string& text)
{
    if (size == 0) return;
    // When the text is cut, text[n] is the first byte left out. The three bytes of "aé" in a
    // buffer of 3 start with n = 2, which is a continuation byte, so n drops to 1 and "a" remains.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // Back off continuation bytes so a character is never split.
    if (n < text.size())
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace zemremote
