#pragma once
// Word splitting, case-insensitive comparison and small string helpers of
// the window programs. All text is UTF-8 in NUL-terminated byte strings.
// Functions that return text in a buffer of their own (GetSemicolonItem,
// GetValueAfterEqual) keep one buffer per function and thread: the result is
// valid until the same function is called again on the same thread.

#include <cstddef>

// Space, tab, line feed or carriage return.
bool IsWhiteSpaceChar(int c);
// Cuts the text in place at its first carriage return or line feed.
void CutAtLineEnd(char* text);

// Splits the line in place at white space (space, tab, LF, VT, FF, CR)
// outside double quotes. Each quote becomes NUL and toggles quoting, so a
// quoted text with spaces is one word without its quotes. Stores at most
// `max` word pointers (into the line) and returns their number.
int SplitWords(char* line, char** words, int max);

// Copies the n-th word (from 0) of a line whose words are separated by
// space, tab, LF or CR into dst. Returns the word's length + 1 (1 for an
// absent word, which leaves dst empty). A word of `size` characters or more
// is cut: dst holds its first size-1 characters and size is returned.
int GetWordAt(const char* line, int n, char* dst, int size);

// Equal length and equal after toupper of every byte.
bool IsSameStr(const char* a, const char* b);
// The prefix's bytes begin the text (an empty prefix always matches).
bool IsStrPrefix(const char* prefix, const char* text);
// strncpy of n bytes with dst[n-1] = NUL (n >= 1).
void StrCopyN(char* dst, const char* src, size_t n);
// Index of the first / last occurrence of c's first byte; -1 when absent or
// the text is empty.
int StrFindChar(const char* text, const char* c);
int StrFindLastChar(const char* text, const char* c);

// Copies bytes from..to (inclusive, clamped to the text) into dst and
// terminates it; nothing when from > to. When the copy would end inside a
// multi-byte UTF-8 character, that character is left out. dst must hold
// to - from + 2 bytes.
void StrSubCopyUTF8(const char* text, int from, int to, char* dst);
void StrCopyFrom(const char* text, int from, char* dst);

// 1 + the number of ";" (1 for an empty text).
int CountSemicolonItems(const char* text);
// The n-th (from 0) ";"-separated item with every space removed; from item
// 1 on the result keeps the ";" that opens it (item 1 of "a;b;c" is ";b").
// An item that does not exist gives an empty text.
const char* GetSemicolonItem(const char* text, int n);
// The characters after the first "=", spaces removed, up to a second "=" or
// a control character; empty when there is no "=".
const char* GetValueAfterEqual(const char* text);

// dst = "%s (%d).%s" of the name without its extension, n and the extension
// (text after the last "."); a name without "." gives "name (n).".
// dst holds 1024 bytes. A result that would not fit is refused (false, dst
// empty) rather than cut, since a cut name may name another file.
bool MakeNumberedFileName(const char* name, int n, char* dst);
