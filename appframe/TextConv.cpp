/*
 * Converts NUL-terminated text between UTF-8, Shift-JIS and UTF-16LE, and composes names to NFC.
 * DecodeUtf8 is the strict decoder behind the conversions from UTF-8 and the validity check, so
 * they agree on what counts as malformed. Bad input never stops a Shift-JIS or UTF-16 conversion:
 * a replacement is written and decoding resumes one byte later. Shift-JIS goes through iconv with
 * a descriptor opened per call, and NFC needs ICU at build time, without which names are only
 * copied.
 */
#include "TextConv.h"

#include <iconv.h>

#include <cstring>

#ifdef ZEM_HAVE_ICU
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#endif

namespace {

// Decodes one UTF-8 character at p (len bytes left); returns its length, 0
// when the sequence is invalid.
int DecodeUtf8(const unsigned char* p, size_t len, uint32_t* cp)
{
    // Needs len >= 1. Lead bytes 0xC0 and 0xC1 are refused because they could only start overlong
    // forms of ASCII, and those above 0xF4 because they exceed U+10FFFF.
    unsigned char b = p[0];
    int n;
    uint32_t v;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        v = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        v = b & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop so that a character cut off at the end of the text is invalid rather
    // than read past.
    if (len < static_cast<size_t>(n)) return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042.
        v = (v << 6) | (p[i] & 0x3F);
    }
    // The length alone does not rule out overlong forms, UTF-16 surrogates or values above
    // U+10FFFF. *cp is written only for a valid character.
    if ((n == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    *cp = v;
    return n;
}

// Expects a valid code point and does not check it. U+FFFD, for example, becomes EF BF BD.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t len = strlen(text);
    size_t i = 0;
    while (i < len) {
        uint32_t cp;
        int n = DecodeUtf8(p + i, len - i, &cp);
        if (n == 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

bool IsAsciiText(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    }
    return true;
}

// out must hold 1024 bytes and must not overlap in, since memcpy is used.
void CopyCut(const char* in, char* out)
{
    size_t len = strlen(in);
    if (len > 1023) {
        // in[len] is the first byte dropped. While it is a continuation byte the cut moves back,
        // so a three-byte character starting at 1022 is left out whole and len becomes 1022.
        len = 1023;
        while (len > 0 && (static_cast<unsigned char>(in[len]) & 0xC0) == 0x80) --len;
    }
    memcpy(out, in, len);
    out[len] = '\0';
}

}  // namespace

std::string ShiftJisToUtf8(const char* text)
{
    std::string out;
    // Pure ASCII needs no converter, so it gets through even when iconv offers neither encoding
    // name.
    if (IsAsciiText(text)) return text;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // With no converter the ASCII bytes survive and each high byte becomes one U+FFFD.
        for (const char* p = text; *p != '\0'; ++p) {
            if (static_cast<unsigned char>(*p) < 0x80)
                out.push_back(*p);
            else
                AppendUtf8(out, 0xFFFD);
        }
        return out;
    }
    size_t inLeft = strlen(text);
    char* in = const_cast<char*>(text);
    while (inLeft > 0) {
        // A full buffer is no error: iconv reports E2BIG after advancing in and inLeft, the piece
        // is appended and the loop carries on from there.
        char buf[256];
        char* o = buf;
        size_t outLeft = sizeof(buf);
        size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // An undecodable byte: mark it and go on after it.
            AppendUtf8(out, 0xFFFD);
            // iconv leaves in at the offending byte, so it must be stepped over or the loop would
            // not end. A lead byte cut off at the end of the text takes this path too.
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

std::string Utf8ToShiftJis(const char* text)
{
    if (IsAsciiText(text)) return text;
    std::string out;
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("SHIFT_JIS", "UTF-8");
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t len = strlen(text);
    size_t i = 0;
    while (i < len) {
        uint32_t cp;
        int n = DecodeUtf8(p + i, len - i, &cp);
        if (n == 0) {
            // Only one byte is skipped, so a broken sequence costs one "?" for each byte that
            // cannot start a valid character.
            out.push_back('?');
            ++i;
            continue;
        }
        // One character at a time, so that one the code page lacks costs
        // exactly one "?" and the converter never stops midway.
        char* in = const_cast<char*>(text + i);
        size_t inLeft = static_cast<size_t>(n);
        // Ample room, as a Shift-JIS character takes at most two bytes.
        char buf[8];
        char* o = buf;
        size_t outLeft = sizeof(buf);
        // ASCII bypasses iconv, so it is kept even when cd could not be opened; other characters
        // then become "?".
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cd != reinterpret_cast<iconv_t>(-1) &&
                   iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) {
            out.append(buf, static_cast<size_t>(o - buf));
        } else {
            out.push_back('?');
        }
        i += static_cast<size_t>(n);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return out;
}

std::vector<uint8_t> Utf8ToUtf16LE(const char* text)
{
    std::vector<uint8_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t len = strlen(text);
    size_t i = 0;
    auto put = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    while (i < len) {
        uint32_t cp;
        int n = DecodeUtf8(p + i, len - i, &cp);
        if (n == 0) {
            // One U+FFFD stands for one bad byte, and decoding resumes at the next.
            cp = 0xFFFD;
            n = 1;
        }
        i += static_cast<size_t>(n);
        if (cp >= 0x10000) {
            // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, giving
            // D83D and DE00, written as 3D D8 00 DE.
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

// in and out must be separate buffers: out may already be partly written when the composition
// turns out too long, and in is then copied again from the start.
bool MakeNFCPath(const char* in, char* out)
{
    if (!IsValidUtf8(in)) {
        CopyCut(in, out);
        return false;
    }
#ifdef ZEM_HAVE_ICU
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    if (U_SUCCESS(err)) {
        // A text of more than 2048 UTF-16 units makes ICU set an error, which leads to the plain
        // copy at the end.
        std::u16string src(2048, u'\0');
        int32_t srcLen = 0;
        u_strFromUTF8(reinterpret_cast<UChar*>(src.data()), 2048, &srcLen, in, -1, &err);
        std::u16string dst(4096, u'\0');
        int32_t dstLen = 0;
        if (U_SUCCESS(err)) {
            dstLen = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(src.data()), srcLen,
                                      reinterpret_cast<UChar*>(dst.data()), 4096, &err);
        }
        if (U_SUCCESS(err)) {
            int32_t outLen = 0;
            u_strToUTF8(out, 1024, &outLen, reinterpret_cast<const UChar*>(dst.data()), dstLen, &err);
            // A result of exactly 1024 bytes is only a warning to ICU but leaves no room for the
            // NUL, so 1023 bytes is the longest accepted.
            if (U_SUCCESS(err) && err != U_STRING_NOT_TERMINATED_WARNING && outLen < 1024) {
                out[outLen] = '\0';
                return true;
            }
        }
    }
#endif
    CopyCut(in, out);
    return false;
}
