/*
 * Pins down how numbers, addresses and times become text, and how addresses, HTTP dates, byte
 * ranges and upload file names are read out of text. The parser tests for addresses, dates and
 * ranges run tables of accepted and refused input, so a new rule usually means one more row. Local
 * time depends on the process-wide TZ variable, so the tests that need a zone hold a scope object
 * that must live as long as the calls it is meant for.
 */
#include "FormatUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Sets TZ for the life of the object and restores the earlier value.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz)
    {
        const char* old = getenv("TZ");
        m_Had = old != nullptr;
        // The pointer from getenv may go stale once setenv runs, so the text is copied before TZ
        // changes.
        if (m_Had) m_Old = old;
        setenv("TZ", tz, 1);
        // Changing the variable is not enough: tzset makes the C library take over the new zone,
        // and localtime_r need not do that by itself.
        tzset();
    }
    ~ScopedTZ()
    {
        if (m_Had) {
            setenv("TZ", m_Old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells an unset TZ, which must be removed again, from one that held some text, even an empty
    // one.
    bool m_Had = false;
    std::string m_Old;
};

TEST(FormatNumbers, DigitsPaddingAndAddresses)
{
    EXPECT_EQ(CountDigits(0), 1);
    EXPECT_EQ(CountDigits(-9), 1);
    EXPECT_EQ(CountDigits(10), 2);
    // The smallest 32-bit int has no positive counterpart in int, so counting by plain negation
    // would overflow. Its digits are 2147483648, ten without the sign.
    EXPECT_EQ(CountDigits(-2147483647 - 1), 10);
    char dst[128];
    FormatIntZeroPad(4, 42, dst);
    EXPECT_STREQ(dst, "0042");
    FormatIntZeroPad(2, 12345, dst);
    EXPECT_STREQ(dst, "12345");
    // A negative number gets no zeros: width 4 would leave room for them, but the text stays "-5".
    FormatIntZeroPad(4, -5, dst);
    EXPECT_STREQ(dst, "-5");
    FormatPadRight(6, "ab", "|", dst);
    EXPECT_STREQ(dst, "ab    |");
    FormatPadRight(100000, "ab", "|", dst);  // cut to the buffer, never past it
    // 127 characters and the NUL fill the 128 bytes of dst.
    EXPECT_EQ(std::string(dst).size(), 127u);
    // The lowest byte is the first octet: C0, A8, 01, 0A give 192, 168, 1, 10.
    FormatIPAddress(0x0A01A8C0, dst);
    EXPECT_STREQ(dst, "192.168.1.10");
    FormatMinSec(125, dst);
    EXPECT_STREQ(dst, "2:05");
    FormatMinSec(59, dst);
    EXPECT_STREQ(dst, "0:59");
}

TEST(FormatTimes, LocalTimeTexts)
{
    ScopedTZ tz("UTC");
    char dst[128];
    // 32707 seconds after the epoch, which is 09:05:07 in UTC.
    time_t nineOhFive = 9 * 3600 + 5 * 60 + 7;
    FormatHourMin(nineOhFive, dst);
    EXPECT_STREQ(dst, "9:05");
    FormatTimeHMS(nineOhFive, dst);
    EXPECT_STREQ(dst, "09:05:07");
    FormatDateTime(784111777, dst);
    EXPECT_STREQ(dst, "1994/11/06 08:49:37");
    // The day is padded with a space as asctime does it, but there is no newline at the end.
    FormatAscTime(784111777, dst);
    EXPECT_STREQ(dst, "Sun Nov  6 08:49:37 1994");
    // Nested scopes unwind in reverse: this one puts back "UTC", then the outer one restores the
    // value from before the test. Tokyo is nine hours ahead, so 9:05 becomes 18:05.
    ScopedTZ tokyo("Asia/Tokyo");
    FormatHourMin(nineOhFive, dst);
    EXPECT_STREQ(dst, "18:05");
}

TEST(ParseIPv4Address, AcceptsFourOctetsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t word;
    } cases[] = {
        {"192.168.1.10", true, 0x0A01A8C0},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"127.0.0.2", true, 0x0200007F},
        {"127.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"256.1.1.1", false, 0},
        {"-1.1.1.1", false, 0},
        {"::1", false, 0},
        {"a.b.c.d", false, 0},
        {"1..2.3", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t word = 0xDEADBEEF;
        EXPECT_EQ(ParseIPv4Address(c.text, &word), c.ok) << c.text;
        // The word is compared for accepted text only; what a refused address leaves in it is not
        // pinned down.
        if (c.ok) {
            EXPECT_EQ(word, c.word) << c.text;
        }
    }
    // The output pointer may be null when only the validity matters.
    EXPECT_TRUE(ParseIPv4Address("10.0.0.1", nullptr));
    std::string longPart(300, '1');
    EXPECT_FALSE(ParseIPv4Address((longPart + ".1.1.1").c_str(), nullptr));
}

TEST(ParseHttpDate, SameResultInEveryTimeZone)
{
    struct Case {
        const char* text;
        time_t expect;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Tue, 01 Apr 2025 00:00:00 GMT", 1743465600},  // April is month 3
        {"Sat, 01 Jul 2023 12:30:15 GMT", 1688214615},  // summer time in the north
        {"Mon, 15 Xyz 2024 10:00:00 GMT", 1705312800},  // unknown month: January
        {"Thu, 29 feb 2024 23:59:59 GMT", 1709251199},  // month names compare without case
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
    };
    // A parser that went through local time would be off by the zone's offset. Lord Howe is
    // included because its summer time shifts by half an hour, not a whole one.
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York", "Europe/London", "Australia/Lord_Howe"}) {
        ScopedTZ tz(zone);
        for (const Case& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.expect) << zone << ": " << c.text;
    }
}

TEST(ParseByteRange, StartEndAndUnsupportedForms)
{
    struct Case {
        const char* text;
        int64_t start, end;
    } cases[] = {
        {"bytes=0-499", 0, 499},
        {"bytes=100-", 100, -1},
        {"bytes=500-", 500, -1},
        {"bytes=-100", -1, -1},
        {"bytes=5000000000-6000000000", 5000000000LL, 6000000000LL},
        {"bytes=10-20\r\nX-Other: 1-2", 10, 20},
        {"bytes=abc-5", -1, -1},
        {"bytes 10-20", -1, -1},
        {"nothing", -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        // No row expects 7, so an output that the parser leaves unwritten fails the comparison.
        int64_t s = 7;
        int64_t e = 7;
        ParseByteRange(c.text, &s, &e);
        EXPECT_EQ(s, c.start) << c.text;
        EXPECT_EQ(e, c.end) << c.text;
    }
}

TEST(GetMultipartFileName, NameFromDispositionLine)
{
    const char* part = "Content-Disposition: form-data; name=\"file\"; filename=\"clip.zem\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n";
    EXPECT_STREQ(GetMultipartFileName(part), "clip.zem");
    // A client-side path and escapes out of the upload folder are cut to the
    // last element.
    EXPECT_STREQ(GetMultipartFileName("filename=\"C:\\Users\\me\\a.wav\"\r\nContent-Type: x\r\n"), "a.wav");
    EXPECT_STREQ(GetMultipartFileName("filename=\"../../etc/passwd\"\r\nContent-Type: x\r\n"), "passwd");
    EXPECT_STREQ(GetMultipartFileName("filename=\"..\"\r\nContent-Type: x\r\n"), "");
    EXPECT_STREQ(GetMultipartFileName("name=\"file\"\r\nContent-Type: x\r\n"), "");
    // A disposition line alone: the opening quote lies past length - 8.
    EXPECT_STREQ(GetMultipartFileName("filename=\"a.b\""), "");
    EXPECT_STREQ(GetMultipartFileName(""), "");
    // The length-taking form: every byte within the length takes part, none
    // after it.
    EXPECT_STREQ(GetMultipartFileName("filename=\"a.b\"", 14), "a.b");
    // The 10 bytes up to and including the opening quote leave two for the name, so it ends at the
    // length without a closing quote.
    EXPECT_STREQ(GetMultipartFileName("filename=\"a.b\"tail", 12), "a.");
    // Eight bytes cover only "xfilenam", so the keyword is incomplete and no name is found.
    EXPECT_STREQ(GetMultipartFileName("xfilename=\"a.b\"", 8), "");
}

}  // namespace
