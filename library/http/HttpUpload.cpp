/*
 * Reads the body length and multipart boundary from header lines, then stores the first part of
 * the body as a file while the bytes arrive. Feed moves the store from Header through Data to
 * Rest: the header gives the name and opens the file, data is written until the delimiter appears,
 * and what follows is ignored. Errors go through Fail, which removes the file. Finish must follow
 * the last Feed, or the destructor discards the upload.
 */
#include "HttpUpload.h"

#include "CHttpServer.h"
#include "FormatUtil.h"
#include "HttpRequestReader.h"
#include "StrUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kMaxNumberedName = 999;
constexpr size_t kMaxPathBytes = 1023;

// A decimal number of at most 63 bits with blanks around it; anything else
// (a sign, a letter, an overflow) is unreadable.
bool ReadLength(const std::string& text, int64_t* value)
{
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    size_t end = text.size();
    while (end > p && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (p == end) return false;
    int64_t result = 0;
    for (; p < end; ++p) {
        if (text[p] < '0' || text[p] > '9') return false;
        int digit = text[p] - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // a 7 still fits and gives INT64_MAX, while an 8 lowers the limit to 922337203685477579
        // and is refused.
        if (result > (INT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool HasControlChar(const std::string& name)
{
    for (char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below
        // 0x20; the cast keeps such names allowed.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

}  // namespace

void ReadHttpBodyHead(const std::vector<std::string>& lines, HttpBodyHead* head)
{
    *head = HttpBodyHead();
    // These tell that a header was seen, not that it was usable: after an unreadable first
    // Content-Length, a second one cannot make the length valid.
    bool haveLength = false;
    bool haveType = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string value;
        if (!haveLength && GetHttpHeaderValue(lines[i], "Content-Length", &value)) {
            haveLength = true;
            head->lengthValid = ReadLength(value, &head->length);
            if (!head->lengthValid) head->length = 0;
        } else if (!haveType && GetHttpHeaderValue(lines[i], "Content-Type", &value)) {
            haveType = true;
            if (!IsSameStr(GetSemicolonItem(value.c_str(), 0), "multipart/form-data")) continue;
            std::string field = GetSemicolonItem(value.c_str(), 1);
            head->boundary = GetValueAfterEqual(field.c_str());
        }
    }
}

CHttpUploadStore::CHttpUploadStore(int dirFd, size_t folderBytes, const std::string& boundary)
    : m_DirFd(dirFd), m_FolderBytes(folderBytes), m_Delimiter("\r\n--" + boundary)
{
}

CHttpUploadStore::~CHttpUploadStore()
{
    // Not finished: the body was cut off, so the upload failed, even when
    // the file itself had ended.
    if (!m_Finished) Fail();
}

// May run again from the destructor after Feed or Finish called it; the reset m_Fd and m_Created
// make that second call do nothing. Only a file this store made is unlinked, so an existing one of
// the same name survives.
void CHttpUploadStore::Fail()
{
    if (m_Fd >= 0) {
        close(m_Fd);
        m_Fd = -1;
    }
    if (m_Created) unlinkat(m_DirFd, m_Name.c_str(), 0);
    m_Created = false;
    m_State = State::Failed;
}

bool CHttpUploadStore::OpenFile()
{
    // The header is cut before its blank line; all of it may hold the name.
    std::string name = GetMultipartFileName(m_Header.data(), m_Header.size() - 4);
    if (name.empty() || HasControlChar(name)) return false;
    char numbered[1024];
    std::string candidate = name;
    for (int n = 1;; ++n) {
        if (m_FolderBytes + 1 + candidate.size() > kMaxPathBytes) return false;
        // O_EXCL with O_NOFOLLOW: never through a planted link, never onto
        // a file another upload is writing.
        int fd = openat(m_DirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_Fd = fd;
            m_Name = candidate;
            m_Created = true;
            return true;
        }
        // Only a taken name leads to another try. Round n tests the name numbered n - 1, so round
        // 999 tests number 998 and then gives up.
        if (errno != EEXIST || n >= kMaxNumberedName) return false;
        // Numbers the original name each time, so a second clash gives "a (2).txt" and not "a (1)
        // (2).txt".
        if (!MakeNumberedFileName(name.c_str(), n, numbered)) return false;
        candidate = numbered;
    }
}

bool CHttpUploadStore::WriteOut(const uint8_t* data, size_t size)
{
    while (size > 0) {
        // write may take only part of the bytes, so the rest is offered again; a result of 0
        // counts as failure, or the loop could spin.
        ssize_t n = write(m_Fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CHttpUploadStore::Feed(const uint8_t* data, size_t size)
{
    while (size > 0) {
        switch (m_State) {
        case State::Failed: return false;
        case State::Rest: return true;
        case State::Header: {
            // Taken byte by byte, so that what follows the blank line is left for the Data state.
            // The opening boundary line is collected here too.
            m_Header.push_back(static_cast<char>(*data++));
            --size;
            size_t length = m_Header.size();
            if (length >= 6 && m_Header.compare(length - 4, 4, "\r\n\r\n") == 0) {
                if (!OpenFile()) {
                    Fail();
                    return false;
                }
                m_State = State::Data;
                // The delimiter begins with the CR LF that ends the data, so
                // an empty file sees it at once.
                m_Pending.clear();
            } else if (length >= static_cast<size_t>(CHttpServer::kMaxUploadHeaderBytes)) {
                Fail();
                return false;
            }
            break;
        }
        case State::Data: {
            size_t keep = m_Pending.size();
            m_Pending.insert(m_Pending.end(), data, data + size);
            size = 0;
            // Only where the new bytes can complete the delimiter.
            size_t from = keep >= m_Delimiter.size() ? keep - m_Delimiter.size() + 1 : 0;
            const void* at = memmem(m_Pending.data() + from, m_Pending.size() - from, m_Delimiter.data(),
                                    m_Delimiter.size());
            // Without a match, the last bytes are held back, one fewer than the delimiter has, as
            // they may be its beginning. With a 10-byte delimiter and 25 pending bytes, 16 are
            // written and 9 kept.
            size_t out = at != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(at) - m_Pending.data())
                         : m_Pending.size() >= m_Delimiter.size() ? m_Pending.size() - m_Delimiter.size() + 1
                                                                  : 0;
            if (!WriteOut(m_Pending.data(), out)) {
                Fail();
                return false;
            }
            m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(out));
            if (at != nullptr) {
                m_Pending.clear();
                // close can report a write error that write did not, so its failure fails the
                // upload. m_Fd is cleared before Fail runs, so the descriptor is not closed twice.
                bool closed = close(m_Fd) == 0;
                m_Fd = -1;
                if (!closed) {
                    Fail();
                    return false;
                }
                m_State = State::Rest;
            }
            break;
        }
        }
    }
    return m_State != State::Failed;
}

bool CHttpUploadStore::Finish()
{
    if (m_State == State::Rest) {
        m_Finished = true;
        return true;
    }
    // The body ended inside the header or the data: the form is incomplete.
    Fail();
    return false;
}
