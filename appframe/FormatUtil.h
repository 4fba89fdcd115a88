#pragma once
// Number, time and address formatting, and the parsers of the embedded web
// servers (HTTP dates, byte ranges, multipart file names). Results go to the
// caller's buffer of `size` bytes (128 unless given), always terminated and
// never longer; GetMultipartFileName keeps its result in a buffer of its own
// per thread, valid until its next call on that thread.

#include <cstddef>
#include <cstdint>
#include <ctime>

// Number of decimal digits (1 for -9..9).
int CountDigits(int value);
// "%d" of the value, left-padded with "0" to width when the value is
// non-negative and has at most width digits.
void FormatIntZeroPad(int width, int value, char* dst, size_t size = 128);
// a left-justified in width characters, then b.
void FormatPadRight(int width, const char* a, const char* b, char* dst, size_t size = 128);
// "%d.%d.%d.%d", first octet from the low byte of the address word.
void FormatIPAddress(uint32_t word, char* dst, size_t size = 128);
// Local time as "H:MM" (hours without padding).
void FormatHourMin(time_t t, char* dst, size_t size = 128);
// "M:SS" of a number of seconds.
void FormatMinSec(int seconds, char* dst, size_t size = 128);
void FormatTimeHMS(time_t t, char* dst, size_t size = 128);   // "%H:%M:%S", local
void FormatDateTime(time_t t, char* dst, size_t size = 128);  // "%Y/%m/%d %H:%M:%S", local
void FormatAscTime(time_t t, char* dst, size_t size = 128);   // asctime without its line feed

// Dotted IPv4 text to an address word (first part in the low byte). Exactly
// four parts of 0..255 read as "%d"; IPv6 text (any ":"), the loopback
// address 127.0.0.1 and empty text are refused. `word` may be NULL.
bool ParseIPv4Address(const char* text, uint32_t* word);

// HTTP date "Sun, 06 Nov 1994 08:49:37 GMT" to seconds since 1970 UTC. The
// weekday and zone word are not read; an unknown month counts as January.
// The result is computed in UTC and does not depend on the local time zone.
time_t ParseHttpDate(const char* text);

// Value of a Range header: "bytes=0-499" gives 0 and 499; "bytes=500-"
// gives 500 and -1; anything without start digits (suffix ranges such as
// "bytes=-100" included) gives -1 and -1.
void ParseByteRange(const char* text, int64_t* start, int64_t* end);

// The quoted file name after "filename" in the header block of one part of
// a multipart upload. Only the text before index length - 8 takes part.
// Only the last path element of the name is returned (a browser may send a
// full client-side path, and the name is used to name a file here); "." and
// ".." and a missing name give an empty text.
const char* GetMultipartFileName(const char* text);
// The same over the first `length` bytes of the text, all of them taking
// part (a part header cut just before its blank line).
const char* GetMultipartFileName(const char* text, size_t length);
