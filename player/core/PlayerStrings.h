#pragma once
// Text helpers of the player and its network code: Shift-JIS for peer and
// community names, UTF-16LE for paths and listings on the wire, and the
// display name of a library entry.
//
// Functions returning text return a buffer of their own that stays valid
// until the same function is called again on the same thread: each thread
// (command thread, network threads, drawing) has its own buffer.

#include <cstdint>

namespace zemplayer {

// UTF-8 to Shift-JIS (code page 932); a character the code page lacks
// becomes "?".
const char* Utf8ToSjis(const char* text);
// Shift-JIS to UTF-8; undecodable bytes become U+FFFD.
const char* SjisToUtf8(const char* text);

// Number of 16-bit units before the terminating zero unit.
int Utf16Len(const uint16_t* text);
// Copies a zero-terminated UTF-16 text with its terminator.
void Utf16Copy(uint16_t* dst, const uint16_t* src);
// Zero-terminated UTF-16LE (read as byte pairs, so any alignment will do) to
// UTF-8; an unpaired surrogate becomes U+FFFD.
const char* Utf16leToUtf8(const void* text);
// UTF-8 to zero-terminated UTF-16LE (the previous result of this thread is
// freed by the next call); invalid sequences become U+FFFD.
const uint16_t* Utf8ToUtf16le(const char* text);
// The same into dst without a terminator; *outBytes = 2 per unit. dst must
// hold 2 x strlen(text) bytes (no UTF-8 sequence gives more).
void Utf8ToUtf16leBuf(const char* text, void* dst, int* outBytes);

// Copies a C string (with its NUL) and returns its length + 1.
int StrCopyLen(const char* src, char* dst);
// '/' or '\'.
bool IsPathSeparator(int c);

// The name shown for a library entry: a link's name inside "<" ">", without
// a trailing ".zelnk" when the name is at least 7 bytes long and ends so;
// any other name unchanged. The result is cut at a character boundary to
// fit its 1024 bytes.
const char* MakeDispName(const char* name, int isLink);

}  // namespace zemplayer
