/*
 * Small helpers for C strings: splitting lines into words, comparing, searching and copying parts
 * of text. SplitWords cuts the caller's line in place, while GetWordAt and the copy functions
 * write to a buffer the caller provides. GetValueAfterEqual returns a pointer into its own
 * thread-local string, which its next call on that thread overwrites. Positions and lengths are in
 * bytes, and only StrSubCopyUTF8, with StrCopyFrom on top of it, looks at UTF-8 character bounds.
 */
#include "StrUtil.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool IsSplitSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Byte length of the UTF-8 sequence a lead byte opens.
int Utf8SequenceLength(unsigned char lead)
{
    // ASCII and continuation bytes both count as 1; the lengths 5 and 6 cover the old long forms.
    if (lead < 0xC0) return 1;
    if (lead <= 0xDF) return 2;
    if (lead <= 0xEF) return 3;
    if (lead <= 0xF7) return 4;
    if (lead <= 0xFB) return 5;
    return 6;
}

}  // namespace

bool IsWhiteSpaceChar(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void CutAtLineEnd(char* text)
{
    if (text == nullptr) return;
    text[strcspn(text, "\r\n")] = '\0';
}

// Stores pointers into line and overwrites quotes and unquoted blanks with terminators, so line
// must be writable and outlive words. The text a "b c" d gives three words, the second being b c,
// and a pair of quotes with nothing between them gives an empty word.
int SplitWords(char* line, char** words, int max)
{
    int n = 0;
    bool quoted = false;
    bool inWord = false;
    for (char* p = line; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            *p = '\0';
            quoted = !quoted;
            if (quoted && !inWord) {
                if (n >= max) break;
                words[n++] = p + 1;
                inWord = true;
            }
            continue;
        }
        if (!quoted && IsSplitSpace(c)) {
            *p = '\0';
            inWord = false;
            continue;
        }
        if (!inWord) {
            // The blank before this word has already become a terminator, so the last stored word
            // is complete even when the array is full.
            if (n >= max) break;
            words[n++] = p;
            inWord = true;
        }
    }
    return n;
}

// Words count from 0, and the result is the number of bytes written with the terminator: 1 for a
// missing word, 0 when size leaves no room at all. With size 4, "hello" is stored as "hel" and
// returns 4, just as the whole word "hel" does, so a result equal to size does not prove a cut.
int GetWordAt(const char* line, int n, char* dst, int size)
{
    if (size < 1) return 0;
    dst[0] = '\0';
    const char* p = line;
    int index = 0;
    while (*p != '\0') {
        while (*p != '\0' && IsWhiteSpaceChar(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') break;
        if (index == n) {
            int len = 0;
            while (p[len] != '\0' && !IsWhiteSpaceChar(static_cast<unsigned char>(p[len]))) {
                if (len == size - 1) {
                    dst[len] = '\0';
                    return size;
                }
                dst[len] = p[len];
                ++len;
            }
            dst[len] = '\0';
            return len + 1;
        }
        while (*p != '\0' && !IsWhiteSpaceChar(static_cast<unsigned char>(*p))) ++p;
        ++index;
    }
    return 1;
}

bool IsSameStr(const char* a, const char* b)
{
    size_t la = strlen(a);
    if (la != strlen(b)) return false;
    for (size_t i = 0; i < la; ++i) {
        // The casts are needed because toupper is undefined for negative char values other than
        // EOF.
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool IsStrPrefix(const char* prefix, const char* text) { return strncmp(prefix, text, strlen(prefix)) == 0; }

void StrCopyN(char* dst, const char* src, size_t n)
{
    if (n == 0) return;
    strncpy(dst, src, n);
    // strncpy writes no terminator when src has n bytes or more, so the last byte is forced to
    // zero.
    dst[n - 1] = '\0';
}

int StrFindChar(const char* text, const char* c)
{
    if (text == nullptr || c == nullptr || text[0] == '\0') return -1;
    const char* hit = strchr(text, c[0]);
    // strchr also finds the terminator, so an empty c would give the text's length without the
    // second test.
    if (hit == nullptr || c[0] == '\0') return -1;
    return static_cast<int>(hit - text);
}

int StrFindLastChar(const char* text, const char* c)
{
    if (text == nullptr || c == nullptr || text[0] == '\0' || c[0] == '\0') return -1;
    const char* hit = strrchr(text, c[0]);
    return hit == nullptr ? -1 : static_cast<int>(hit - text);
}

// Copies the bytes from..to, both included, after clamping them to the text. dst is emptied before
// text is read, so the two must not be the same buffer, and it needs room for the clamped range
// plus a terminator, even if a split character is then dropped.
void StrSubCopyUTF8(const char* text, int from, int to, char* dst)
{
    dst[0] = '\0';
    int len = static_cast<int>(strlen(text));
    if (from < 0) from = 0;
    if (to > len - 1) to = len - 1;
    if (from > to) return;
    int count = to - from + 1;
    memcpy(dst, text + from, static_cast<size_t>(count));
    // Find the lead byte of the last character and drop the character when
    // the copy stops before its end.
    int lead = count - 1;
    while (lead > 0 && lead > count - 6 && (static_cast<unsigned char>(dst[lead]) & 0xC0) == 0x80) --lead;
    unsigned char b = static_cast<unsigned char>(dst[lead]);
    // For "aé" (61 C3 A9) with the range 0..1, the copy is 61 C3, the lead byte sits at 1 and
    // needs 2 bytes; 1 + 2 exceeds 2, so only "a" stays.
    if (b >= 0xC0 && lead + Utf8SequenceLength(b) > count) count = lead;
    dst[count] = '\0';
}

void StrCopyFrom(const char* text, int from, char* dst)
{
    // The length is one past the last byte, and the callee clamps it back.
    StrSubCopyUTF8(text, from, static_cast<int>(strlen(text)), dst);
}

int CountSemicolonItems(const char* text)
{
    // Starts at 1 because n separators bound n + 1 items; empty text therefore counts as one.
    int n = 1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ';') ++n;
    }
    return n;
}

const char* GetSemicolonItem(const char* text, int n)
{
    thread_local std::string result;
    result.clear();
    if (n < 0) return result.c_str();
    int index = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ';') {
            ++index;
            if (index > n) break;
        }
        if (index == n && *p != ' ') result.push_back(*p);
    }
    return result.c_str();
}

const char* GetValueAfterEqual(const char* text)
{
    thread_local std::string result;
    result.clear();
    const char* eq = strchr(text, '=');
    if (eq == nullptr) return result.c_str();
    for (const char* p = eq + 1; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A second "=" or a control character, such as a line end, closes the value. Spaces are
        // dropped even inside it: "k = 1 2" gives "12".
        if (c == '=' || c < 0x20) break;
        if (c != ' ') result.push_back(static_cast<char>(c));
    }
    return result.c_str();
}

bool MakeNumberedFileName(const char* name, int n, char* dst)
{
    const char* dot = strrchr(name, '.');
    int written;
    if (dot == nullptr) {
        written = snprintf(dst, 1024, "%s (%d).", name, n);
    } else {
        // Only the last dot separates the extension: "a.b.txt" with 2 becomes "a.b (2).txt".
        written = snprintf(dst, 1024, "%.*s (%d).%s", static_cast<int>(dot - name), name, n, dot + 1);
    }
    // snprintf returns the length the full name would have, so 1024 or more means it was cut, and
    // the partial name is discarded.
    if (written < 0 || written >= 1024) {
        dst[0] = '\0';
        return false;
    }
    return true;
}
