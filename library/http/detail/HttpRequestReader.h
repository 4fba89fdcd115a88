#pragma once
// Reading one request from a byte stream and reading its header lines: the
// parsing half of CHttpServer, apart from the socket so that it can be fed
// from memory (tests, fuzzing).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class HttpReadResult {
    Request,       // the line list holds a request (and the body, if any)
    None,          // no request line was read: the connection ends
    BadLine,       // a CR not followed by LF: 400, then the connection ends
    TooManyLines,  // more lines than CHttpServer::kMaxLines: 400, then the connection ends
    BodyTooLarge,  // Content-Length above CHttpServer::kMaxBodyBytes: 400, then the connection ends
    BodyCut,       // the input ended inside the body: no reply can reach the peer
    HeadTooLarge,  // more bytes than CHttpServer::kMaxHeadBytes before the empty line: 400, then the end
};

class CHttpRequestReader {
public:
    // Fills the buffer with up to `size` bytes; returns the count, or 0 or
    // less when the input has ended or failed.
    using Fill = std::function<long(uint8_t* buffer, int size)>;

    // `firstByteTick`, when given, receives the tick of the first byte of each
    // request as it is taken (the caller clears it after the request).
    explicit CHttpRequestReader(Fill fill, std::atomic<uint32_t>* firstByteTick = nullptr);

    // Reads lines until an empty line (CR LF ends a line; a lone LF is an
    // ordinary character; a line over CHttpServer::kMaxLineChars ends the
    // reading and is dropped; a head of more than CHttpServer::kMaxHeadBytes
    // bytes, line ends included, is refused), then the body that
    // Content-Length announces.
    HttpReadResult Read();
    // The lines alone (Request, None, BadLine, TooManyLines or HeadTooLarge): the body, if
    // any, is the caller's to take with ReadSome.
    HttpReadResult ReadHead();
    // Up to `room` bytes of what follows: those already received first, else
    // what one fill brings (straight into dst). 0 or less: the input ended.
    long ReadSome(uint8_t* dst, size_t room);

    const std::vector<std::string>& Lines() const { return m_Lines; }  // without CR LF
    const char* Body() const { return m_Body.get(); }                  // NUL-ended; NULL when none
    int32_t BodyLength() const { return m_BodyLength; }
    void Clear();

private:
    bool ReadByte(uint8_t* byte);

    Fill m_Fill;
    std::atomic<uint32_t>* m_FirstByteTick;
    std::vector<std::string> m_Lines;
    std::unique_ptr<char[]> m_Body;
    int32_t m_BodyLength = 0;
    bool m_InputEnded = false;
    uint8_t m_Buffer[4096];
    int m_BufferFill = 0;
    int m_BufferPos = 0;
};

// What the server reads from the lines of a request.
struct HttpRequestHead {
    std::string method;    // first word of the request line (cut to 1023 characters)
    std::string pathWord;  // second word, query included
    std::string user;      // Basic credentials; both empty when invalid or over 127 bytes
    std::string password;
    std::string host;  // first Host and Origin values without surrounding white space
    std::string origin;
    std::string fetchSite;  // first Sec-Fetch-Site and Referer values, the same way
    std::string referer;
    int64_t ifModifiedSince = 0;
    // The first range of the last "Range:" line (-1 where absent); an empty
    // suffix range ("bytes=-0") starts at kUnsatisfiableRangeStart, past the
    // end of every resource, so that a route answers it with 416.
    int64_t rangeStart = -1;
    int64_t rangeEnd = -1;
};
constexpr int64_t kUnsatisfiableRangeStart = INT64_MAX;
void ParseHttpRequestHead(const std::vector<std::string>& lines, HttpRequestHead* head);

// The value of "Name: value" when the text before the line's first ':' is
// `name` (without regard to case), without surrounding white space.
bool GetHttpHeaderValue(const std::string& line, const char* name, std::string* value);
