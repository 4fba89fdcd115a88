/*
 * Turns numbers, times and addresses into text in the caller's buffer, and reads addresses, HTTP
 * dates, byte ranges and multipart file names back from text. The time formatters share LocalTime
 * and so show local time, while ParseHttpDate does its own calendar arithmetic through
 * DaysFromCivil and involves no time zone. IPv4 words keep the first octet in the low byte in both
 * directions.
 */
#include "FormatUtil.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "StrUtil.h"

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian);
// month 1..12, any day (days beyond the month run on, as mktime does).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, which puts the leap day at the end of the year. 1970-01-01
    // becomes year 1969, era 4, year of era 369, day of year 306; the sum is 719468, which the
    // constant brings to 0.
    y -= m <= 2 ? 1 : 0;
    // Division truncates towards zero, so negative years are shifted first to round down: year -1
    // belongs to era -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (d - 1);
}

int ReadInt(const char* text, int fallback)
{
    int v = 0;
    return sscanf(text, "%d", &v) == 1 ? v : fallback;
}

// A time that cannot be converted gives an all-zero struct, so callers always format defined
// values.
void LocalTime(time_t t, struct tm* out)
{
    if (localtime_r(&t, out) == nullptr) memset(out, 0, sizeof(*out));
}

}  // namespace

int CountDigits(int value)
{
    // Widened before negating, since the lowest int has no positive counterpart. The sign is not
    // counted.
    int64_t v = value < 0 ? -static_cast<int64_t>(value) : value;
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

void FormatIntZeroPad(int width, int value, char* dst, size_t size)
{
    // Padding is used only if the padded text and its terminator fit: width 3 turns 7 into "007"
    // with size 4, but size 3 gives plain "7".
    if (value >= 0 && width >= CountDigits(value) && width < static_cast<int>(size)) {
        snprintf(dst, size, "%0*d", width, value);
    } else {
        snprintf(dst, size, "%d", value);
    }
}

void FormatPadRight(int width, const char* a, const char* b, char* dst, size_t size)
{
    // printf takes a negative width as left alignment with its absolute value, so -5 would pad to
    // 5.
    if (width < 0) width = 0;
    snprintf(dst, size, "%-*s%s", width, a, b);
}

void FormatIPAddress(uint32_t word, char* dst, size_t size)
{
    snprintf(dst, size, "%u.%u.%u.%u", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, word >> 24);
}

void FormatHourMin(time_t t, char* dst, size_t size)
{
    struct tm lt;
    LocalTime(t, &lt);
    snprintf(dst, size, "%d:%02d", lt.tm_hour, lt.tm_min);
}

// Minutes do not carry into hours: 3725 seconds gives "62:05".
void FormatMinSec(int seconds, char* dst, size_t size) { snprintf(dst, size, "%d:%02d", seconds / 60, seconds % 60); }

void FormatTimeHMS(time_t t, char* dst, size_t size)
{
    struct tm lt;
    LocalTime(t, &lt);
    // When the text does not fit, strftime returns 0 and leaves the buffer undefined, so it is
    // made empty.
    if (strftime(dst, size, "%H:%M:%S", &lt) == 0 && size > 0) dst[0] = '\0';
}

void FormatDateTime(time_t t, char* dst, size_t size)
{
    struct tm lt;
    LocalTime(t, &lt);
    if (strftime(dst, size, "%Y/%m/%d %H:%M:%S", &lt) == 0 && size > 0) dst[0] = '\0';
}

void FormatAscTime(time_t t, char* dst, size_t size)
{
    struct tm lt;
    LocalTime(t, &lt);
    // asctime's own layout, without its fixed 26-byte buffer.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    snprintf(dst, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[(lt.tm_wday % 7 + 7) % 7],
             kMonths[(lt.tm_mon % 12 + 12) % 12], lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, 1900 + lt.tm_year);
}

bool ParseIPv4Address(const char* text, uint32_t* word)
{
    if (text == nullptr || text[0] == '\0') return false;
    if (strchr(text, ':') != nullptr) return false;
    const char* start[4];
    size_t len[4];
    int parts = 0;
    const char* p = text;
    start[0] = p;
    for (; *p != '\0'; ++p) {
        if (*p == '.') {
            if (parts == 3) return false;  // more than three dots
            len[parts] = static_cast<size_t>(p - start[parts]);
            start[++parts] = p + 1;
        }
    }
    if (parts != 3) return false;
    len[3] = static_cast<size_t>(p - start[3]);
    uint32_t value = 0;
    uint32_t octet[4];
    for (int i = 0; i < 4; ++i) {
        if (len[i] > 255) return false;
        char part[256];
        memcpy(part, start[i], len[i]);
        part[len[i]] = '\0';
        int v = 0;
        if (sscanf(part, "%d", &v) != 1) return false;
        // The cast turns negative numbers into huge ones, so one comparison rejects both ends.
        if (static_cast<uint32_t>(v) > 255) return false;
        octet[i] = static_cast<uint32_t>(v);
        value |= octet[i] << (8 * i);
    }
    if (octet[0] == 127 && octet[1] == 0 && octet[2] == 0 && octet[3] == 1) return false;
    if (word != nullptr) *word = value;
    return true;
}

// Words 1 to 4 are read as day, month name, year and time. Unreadable parts fall back to day 0,
// January, 1970 and 0, so bad input still yields a time and no error. "Sun, 06 Nov 1994 08:49:37
// GMT" gives 9075 days plus 31777 seconds, 784111777.
time_t ParseHttpDate(const char* text)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char word[64];
    GetWordAt(text, 1, word, sizeof(word));
    int day = ReadInt(word, 0);
    GetWordAt(text, 2, word, sizeof(word));
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (IsSameStr(word, kMonths[i])) {
            month = i;
            break;
        }
    }
    GetWordAt(text, 3, word, sizeof(word));
    int year = ReadInt(word, 1970);
    GetWordAt(text, 4, word, sizeof(word));
    int fields[3] = {0, 0, 0};
    size_t wlen = strlen(word);
    for (int i = 0; i < 3; ++i) {
        // The two-digit fields sit at offsets 0, 3 and 6 of the time word.
        size_t at = static_cast<size_t>(i) * 3;
        if (at >= wlen) break;
        char two[3] = {word[at], at + 1 < wlen ? word[at + 1] : '\0', '\0'};
        fields[i] = ReadInt(two, 0);
    }
    int64_t days = DaysFromCivil(year, month + 1, day);
    int64_t t = days * 86400 + static_cast<int64_t>(fields[0]) * 3600 + fields[1] * 60 + fields[2];
    return static_cast<time_t>(t);
}

void ParseByteRange(const char* text, int64_t* start, int64_t* end)
{
    *start = -1;
    *end = -1;
    std::string value;
    // The first control character, such as the line's carriage return, ends the value.
    for (const char* p = text; *p != '\0' && static_cast<unsigned char>(*p) >= 0x20; ++p) value.push_back(*p);
    size_t dash = value.find('-');
    if (dash == std::string::npos) return;
    size_t eq = value.rfind('=', dash);
    // A suffix range such as "bytes=-500" has no first number and leaves both results at -1.
    if (eq == std::string::npos || eq + 1 == dash) return;
    std::string first = value.substr(eq + 1, dash - eq - 1);
    long long s = 0;
    if (sscanf(first.c_str(), "%lld", &s) != 1) return;
    std::string rest = value.substr(dash + 1);
    long long e = -1;
    // An open range "bytes=100-" gives 100 and -1. In "bytes=0-9,20-29" reading stops at the
    // comma, so only the first range counts.
    if (rest.empty() || sscanf(rest.c_str(), "%lld", &e) != 1) e = -1;
    *start = s;
    *end = e;
}

const char* GetMultipartFileName(const char* text)
{
    size_t len = strlen(text);
    // Short text gets limit 0, since the unsigned subtraction would wrap.
    return GetMultipartFileName(text, len < 8 ? 0 : len - 8);
}

const char* GetMultipartFileName(const char* text, size_t limit)
{
    // The returned pointer stays valid until the next call on the same thread.
    thread_local std::string result;
    result.clear();
    const char* key = nullptr;
    for (size_t at = 0; at + 8 <= limit && key == nullptr; ++at) {
        if (memcmp(text + at, "filename", 8) == 0) key = text + at;
    }
    if (key == nullptr) return result.c_str();
    size_t i = static_cast<size_t>(key - text) + 8;
    while (i < limit && text[i] != '"') ++i;
    if (i >= limit) return result.c_str();
    for (++i; i < limit && text[i] != '"'; ++i) result.push_back(text[i]);
    // Any folder part is dropped, with either slash: "C:\a\b.txt" becomes "b.txt".
    size_t sep = result.find_last_of("/\\");
    if (sep != std::string::npos) result.erase(0, sep + 1);
    // These two name folders, so they are treated like a missing name.
    if (result == "." || result == "..") result.clear();
    return result.c_str();
}
