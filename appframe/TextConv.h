#pragma once
// Text conversions of the file layer: Shift-JIS peer names to UTF-8,
// UTF-8 paths to the UTF-16LE of the peer protocol, and the canonical
// composition (NFC) used to compare and display names.

#include <cstdint>
#include <string>
#include <vector>

// UTF-8 form of a Shift-JIS (code page 932) text; undecodable bytes become
// U+FFFD. ASCII passes through unchanged.
std::string ShiftJisToUtf8(const char* text);

// Shift-JIS (code page 932) form of a UTF-8 text, for the names sent to
// peers. A character code page 932 cannot hold, and each byte that is not
// valid UTF-8, becomes "?". ASCII passes through unchanged.
std::string Utf8ToShiftJis(const char* text);

// UTF-16LE bytes of a UTF-8 text, without a terminator; invalid sequences
// become U+FFFD.
std::vector<uint8_t> Utf8ToUtf16LE(const char* text);

// out = the canonical composition of the UTF-8 text `in` (1024 bytes). File
// names on Linux are byte-exact, so paths are never stored in this form:
// it is only for comparing and showing names. A text that is not valid
// UTF-8, or whose composition does not fit, is copied unchanged (cut to
// 1023 bytes at a character boundary); returns whether it was normalised.
bool MakeNFCPath(const char* in, char* out);
