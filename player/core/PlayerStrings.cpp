/*
 * Converts text between UTF-8, Shift-JIS and UTF-16LE and builds the names shown for library
 * entries. Functions that return a pointer keep the text in a thread_local buffer, so a caller
 * must copy it before calling the same function again on that thread. The others write into the
 * caller's memory and check no size.
 */
#include "PlayerStrings.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "StrUtil.h"
#include "TextConv.h"

namespace zemplayer {

namespace {
constexpr const char* kLinkExtension = ".zelnk";
// Length of kLinkExtension without its NUL; the two must change together.
constexpr size_t kLinkExtensionBytes = 6;
}  // namespace

const char* Utf8ToSjis(const char* text)
{
    thread_local std::string result;
    result = Utf8ToShiftJis(text);
    return result.c_str();
}

const char* SjisToUtf8(const char* text)
{
    thread_local std::string result;
    result = ShiftJisToUtf8(text);
    return result.c_str();
}

int Utf16Len(const uint16_t* text)
{
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// The extra unit is the terminator, and each unit is two bytes. As with any memcpy, the two texts
// must not overlap.
void Utf16Copy(uint16_t* dst, const uint16_t* src) { memcpy(dst, src, (static_cast<size_t>(Utf16Len(src)) + 1) * 2); }

const char* Utf16leToUtf8(const void* text)
{
    thread_local std::string result;
    result.clear();
    const auto* bytes = static_cast<const uint8_t*>(text);
    // Only a pair of zero bytes ends the text: "A" is 41 00, so a single zero byte proves nothing.
    size_t units = 0;
    while (bytes[units * 2] != 0 || bytes[units * 2 + 1] != 0) ++units;
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inLeft = units * 2;
    // Three bytes of UTF-8 per unit at most (a surrogate pair: four for two).
    std::vector<char> out(inLeft * 2 + 4);
    char* o = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // On an error iconv leaves the pointers and counts at the offending unit, so the text
        // converted so far is kept and the loop resumes from there.
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
        // An unpaired surrogate (EILSEQ, or EINVAL for a high one at the end):
        // mark it and go on after its unit.
        memcpy(o, "\xEF\xBF\xBD", 3);
        o += 3;
        outLeft -= 3;
        in += 2;
        inLeft -= 2;
    }
    iconv_close(cd);
    // The output carries no NUL, so its length comes from how far o has moved.
    result.assign(out.data(), static_cast<size_t>(o - out.data()));
    return result.c_str();
}

const uint16_t* Utf8ToUtf16le(const char* text)
{
    thread_local std::vector<uint16_t> result;
    std::vector<uint8_t> bytes = Utf8ToUtf16LE(text);
    // One zero unit more than the text needs serves as terminator: "AB" gives 4 bytes, hence 3
    // units.
    result.assign(bytes.size() / 2 + 1, 0);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(result.data()));
    return result.data();
}

void Utf8ToUtf16leBuf(const char* text, void* dst, int* outBytes)
{
    std::vector<uint8_t> bytes = Utf8ToUtf16LE(text);
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(dst));
    *outBytes = static_cast<int>(bytes.size());
}

int StrCopyLen(const char* src, char* dst)
{
    size_t n = strlen(src) + 1;
    memcpy(dst, src, n);
    return static_cast<int>(n);
}

bool IsPathSeparator(int c) { return c == '/' || c == '\\'; }

const char* MakeDispName(const char* name, int isLink)
{
    thread_local char result[1024];
    if (!isLink) {
        StrSubCopyUTF8(name, 0, static_cast<int>(sizeof(result)) - 2, result);
        return result;
    }
    size_t len = strlen(name);
    // "a.zelnk" is shown as "<a>", while a bare ".zelnk" has 6 bytes, fails the length test and
    // keeps its text. The comparison is case-sensitive.
    if (len >= kLinkExtensionBytes + 1 && strcmp(name + len - kLinkExtensionBytes, kLinkExtension) == 0) {
        len -= kLinkExtensionBytes;
    }
    std::string shown = "<" + std::string(name, len) + ">";
    if (shown.size() >= sizeof(result)) {
        // Cut inside the brackets so that the closing one stays.
        char inner[1024];
        // At most 1021 bytes fit inside: with two brackets and the NUL they fill the 1024.
        StrSubCopyUTF8(shown.c_str(), 1, static_cast<int>(sizeof(result)) - 3, inner);
        shown = "<" + std::string(inner) + ">";
    }
    memcpy(result, shown.c_str(), shown.size() + 1);
    return result;
}

}  // namespace zemplayer
