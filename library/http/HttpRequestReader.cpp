/*
 * Reads an HTTP request from a byte source and splits its head into fields. Read collects the head
 * lines, finds the body length in them and then reads the body; ParseHttpRequestHead works on
 * finished lines alone and takes no input. The reader fills a buffer ahead, so it may already hold
 * bytes beyond the head or even the request; ReadSome hands these out before it asks the source
 * again. Sizes are checked while reading, so an endless request ends in a result code instead of
 * growing in memory.
 */
#include "HttpRequestReader.h"

#include "CHttpServer.h"
#include "FormatUtil.h"
#include "StrUtil.h"
#include "winport.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kWordChars = 1024;  // request-line and header words are cut to 1023 characters

std::string WordAt(const std::string& line, int n)
{
    char word[kWordChars];
    GetWordAt(line.c_str(), n, word, kWordChars);
    return word;
}

// "bytes=-0" (any count of zeros) as the first range: the last zero bytes,
// which no resource can give (RFC 9110: 416). Other suffix ranges are not
// taken, and the whole resource is sent.
bool IsEmptySuffixRange(const std::string& line)
{
    size_t p = line.find('=');
    if (p == std::string::npos) return false;
    ++p;
    while (p < line.size() && IsWhiteSpaceChar(static_cast<unsigned char>(line[p]))) ++p;
    if (p >= line.size() || line[p] != '-') return false;
    // At least one zero must follow the '-'. "bytes=-00" passes, "bytes=-" has no digit, and
    // "bytes=-05" stops at the '5', which is neither the end, a ',' nor white space.
    const size_t digits = ++p;
    while (p < line.size() && line[p] == '0') ++p;
    if (p == digits) return false;
    return p == line.size() || line[p] == ',' || IsWhiteSpaceChar(static_cast<unsigned char>(line[p]));
}

}  // namespace

// firstByteTick may be null; otherwise it is only borrowed and must outlive the reader.
CHttpRequestReader::CHttpRequestReader(Fill fill, std::atomic<uint32_t>* firstByteTick)
    : m_Fill(std::move(fill)), m_FirstByteTick(firstByteTick)
{
}

// Drops the last request but not the buffer, whose unread bytes may belong to what follows.
void CHttpRequestReader::Clear()
{
    m_Lines.clear();
    m_Body.reset();
    m_BodyLength = 0;
}

bool CHttpRequestReader::ReadByte(uint8_t* byte)
{
    if (m_BufferPos >= m_BufferFill) {
        long n = m_Fill(m_Buffer, static_cast<int>(sizeof(m_Buffer)));
        // The end of input and an error look the same from here on: no byte.
        if (n <= 0) return false;
        m_BufferFill = static_cast<int>(n > static_cast<long>(sizeof(m_Buffer)) ? sizeof(m_Buffer) : n);
        m_BufferPos = 0;
    }
    *byte = m_Buffer[m_BufferPos++];
    // Stamps the time only while the tick is 0, which stands for "nothing received yet"; a clock
    // that reads 0 is therefore stored as 1.
    if (m_FirstByteTick != nullptr && m_FirstByteTick->load(std::memory_order_relaxed) == 0) {
        uint32_t now = GetTickCount();
        m_FirstByteTick->store(now != 0 ? now : 1);
    }
    return true;
}

// May return fewer bytes than there is room for, since buffered bytes are not topped up from the
// source. With the buffer empty, the source writes straight into dst and its result is passed on,
// failures included.
long CHttpRequestReader::ReadSome(uint8_t* dst, size_t room)
{
    if (room == 0) return 0;
    if (m_BufferPos < m_BufferFill) {
        size_t n = std::min(room, static_cast<size_t>(m_BufferFill - m_BufferPos));
        std::memcpy(dst, m_Buffer + m_BufferPos, n);
        m_BufferPos += static_cast<int>(n);
        return static_cast<long>(n);
    }
    return m_Fill(dst, static_cast<int>(std::min(room, static_cast<size_t>(INT_MAX))));
}

// Lines are kept without their CR LF, and an empty line ends the head. If input ends within a
// line, that line is lost but the ones before it still count as a request.
HttpReadResult CHttpRequestReader::ReadHead()
{
    Clear();
    std::string line;
    bool& inputEnded = m_InputEnded;
    inputEnded = false;
    // Every byte of the head counts, line ends included, so that many
    // lines each under the line bound cannot add up to megabytes.
    int headBytes = 0;
    for (;;) {
        line.clear();
        bool lineEnded = false;
        for (;;) {
            uint8_t c;
            if (!ReadByte(&c)) {
                inputEnded = true;
                break;
            }
            if (++headBytes > CHttpServer::kMaxHeadBytes) return HttpReadResult::HeadTooLarge;
            if (c == '\r') {
                uint8_t next;
                if (!ReadByte(&next)) {
                    inputEnded = true;
                    break;
                }
                // A '\r' is accepted only as the first half of a line end.
                if (next != '\n') return HttpReadResult::BadLine;
                if (++headBytes > CHttpServer::kMaxHeadBytes) return HttpReadResult::HeadTooLarge;
                lineEnded = true;
                break;
            }
            // An over-long line is dropped and ends the reading of lines.
            if (line.size() >= static_cast<size_t>(CHttpServer::kMaxLineChars)) break;
            line.push_back(static_cast<char>(c));
        }
        if (!lineEnded || line.empty()) break;
        // Tested before the line is added, so exactly kMaxLines lines still pass.
        if (m_Lines.size() >= static_cast<size_t>(CHttpServer::kMaxLines)) return HttpReadResult::TooManyLines;
        m_Lines.push_back(line);
    }
    return m_Lines.empty() ? HttpReadResult::None : HttpReadResult::Request;
}

HttpReadResult CHttpRequestReader::Read()
{
    HttpReadResult head = ReadHead();
    if (head != HttpReadResult::Request) return head;

    int64_t length = 0;
    // Starts behind the request line. The first Content-Length decides and later ones are not
    // looked at. "+12" and "12abc" give 12, "-5" gives 0, and no header means no body.
    for (size_t i = 1; i < m_Lines.size(); ++i) {
        std::string value;
        if (!GetHttpHeaderValue(m_Lines[i], "Content-Length", &value)) continue;
        // A decimal integer as atoi reads it, without its overflow: the
        // reading stops as soon as the value is known to be too large.
        size_t p = 0;
        bool negative = false;
        if (p < value.size() && (value[p] == '-' || value[p] == '+')) negative = value[p++] == '-';
        while (p < value.size() && value[p] >= '0' && value[p] <= '9' && length <= CHttpServer::kMaxBodyBytes) {
            length = length * 10 + (value[p++] - '0');
        }
        if (negative) length = 0;
        break;
    }
    if (length > CHttpServer::kMaxBodyBytes) return HttpReadResult::BodyTooLarge;
    if (length > 0) {
        // Input that already ended in the head cannot deliver a body, so nothing is allocated or
        // read for it.
        if (m_InputEnded) return HttpReadResult::BodyCut;
        // One byte more than the length holds the NUL written below, so the body can also be read
        // as text. m_BodyLength is set only once the whole body is there.
        m_Body = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
        for (int64_t i = 0; i < length; ++i) {
            uint8_t c;
            if (!ReadByte(&c)) return HttpReadResult::BodyCut;
            m_Body[i] = static_cast<char>(c);
        }
        m_Body[length] = '\0';
        m_BodyLength = static_cast<int32_t>(length);
    }
    return HttpReadResult::Request;
}

// Splits at the first ':', so "Host: a:80" gives "a:80". The name must reach right up to the
// colon. On false *value is left untouched, which lets the parser pass its own fields directly.
bool GetHttpHeaderValue(const std::string& line, const char* name, std::string* value)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    if (!IsSameStr(line.substr(0, colon).c_str(), name)) return false;
    size_t begin = colon + 1;
    size_t end = line.size();
    while (begin < end && IsWhiteSpaceChar(static_cast<unsigned char>(line[begin]))) ++begin;
    while (end > begin && IsWhiteSpaceChar(static_cast<unsigned char>(line[end - 1]))) --end;
    *value = line.substr(begin, end - begin);
    return true;
}

void ParseHttpRequestHead(const std::vector<std::string>& lines, HttpRequestHead* head)
{
    *head = HttpRequestHead();
    if (lines.empty()) return;
    head->method = WordAt(lines[0], 0);
    head->pathWord = WordAt(lines[0], 1);
    bool haveHost = false;
    bool haveOrigin = false;
    bool haveFetchSite = false;
    bool haveReferer = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string first = WordAt(line, 0);
        if (IsSameStr(first.c_str(), "Authorization:")) {
            if (!IsSameStr(WordAt(line, 1).c_str(), "Basic")) continue;
            // Cleared before decoding, so a later Basic header replaces an earlier one even when
            // it cannot be decoded or is too long.
            head->user.clear();
            head->password.clear();
            std::unique_ptr<char[]> decoded;
            int decodedLength = 0;
            if (!CHttpServer::DecodeBase64(WordAt(line, 2).c_str(), decoded, &decodedLength)) continue;
            std::string credentials(decoded.get());
            // Only the first ':' separates: "ann:a:b" is user "ann" with password "a:b". Without a
            // colon the whole text is the user.
            size_t colon = credentials.find(':');
            std::string user = credentials.substr(0, colon);
            std::string password = colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
            if (user.size() <= CHttpServer::kMaxNameBytes && password.size() <= CHttpServer::kMaxNameBytes) {
                head->user = user;
                head->password = password;
            }
        } else if (IsSameStr(first.c_str(), "Range:")) {
            ParseByteRange(line.c_str(), &head->rangeStart, &head->rangeEnd);
            // Asked only when ParseByteRange left no start, so a range it did read is not
            // overridden.
            if (head->rangeStart == -1 && IsEmptySuffixRange(line)) {
                head->rangeStart = kUnsatisfiableRangeStart;
                head->rangeEnd = -1;
            }
        } else if (IsSameStr(first.c_str(), "If-Modified-Since:")) {
            // Skips just the name's colon; the date has colons of its own.
            head->ifModifiedSince = static_cast<int64_t>(ParseHttpDate(line.c_str() + line.find(':') + 1));
        } else if (!haveHost && GetHttpHeaderValue(line, "Host", &head->host)) {
            haveHost = true;
        } else if (!haveOrigin && GetHttpHeaderValue(line, "Origin", &head->origin)) {
            haveOrigin = true;
        } else if (!haveFetchSite && GetHttpHeaderValue(line, "Sec-Fetch-Site", &head->fetchSite)) {
            haveFetchSite = true;
        } else if (!haveReferer && GetHttpHeaderValue(line, "Referer", &head->referer)) {
            haveReferer = true;
        }
    }
}
