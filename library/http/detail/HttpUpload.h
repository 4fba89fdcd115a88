#pragma once
// The upload half of the Delivery profile: what the head of a POST says of
// its body, and the store that takes the first part of a
// multipart/form-data body into a file of the upload folder as the bytes
// arrive. Apart from the socket so that it can be fed from memory (tests,
// fuzzing).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HttpBodyHead {
    bool lengthValid = true;  // false: a negative or unreadable Content-Length
    int64_t length = 0;       // Content-Length; 0 when absent
    std::string boundary;     // of a multipart/form-data Content-Type; "" otherwise
};
// From the header lines (request line first): the first Content-Length and
// the first Content-Type.
void ReadHttpBodyHead(const std::vector<std::string>& lines, HttpBodyHead* head);

// Stores the file of the first part. The part header (at most
// CHttpServer::kMaxUploadHeaderBytes, ending in a blank line) names it: the
// last path element of its quoted filename, which must not be empty, "." or
// "..", or hold control characters. The file is created beside nothing: a
// name that exists (a file, a folder, a link planted there) gives the next
// free "name (n).ext" for n up to 998, and a link is never followed. The
// file ends before the first CR LF "--" boundary delimiter; the rest of the
// body (later parts, the closing delimiter) is read and dropped. Whatever
// fails (no name, no free name, a write error such as a file-size limit, a
// body that ends without its delimiter) removes the partial file.
class CHttpUploadStore {
public:
    // `dirFd`: the upload folder, open (not owned); `folderBytes`: the
    // length of its path, which with "/" and the name must stay within 1023.
    CHttpUploadStore(int dirFd, size_t folderBytes, const std::string& boundary);
    ~CHttpUploadStore();
    CHttpUploadStore(const CHttpUploadStore&) = delete;
    CHttpUploadStore& operator=(const CHttpUploadStore&) = delete;

    // The next bytes of the body; false once the upload has failed (later
    // bytes are then to be read and dropped, or the connection ended).
    bool Feed(const uint8_t* data, size_t size);
    // After the last byte of the body: true when the file was stored whole.
    // Only then is it kept: a store dropped before (the body was cut off)
    // removes its file.
    bool Finish();
    // The stored file's name in the folder ("" before it is created).
    const std::string& Name() const { return m_Name; }

private:
    bool OpenFile();
    bool WriteOut(const uint8_t* data, size_t size);
    void Fail();

    enum class State { Header, Data, Rest, Failed };
    int m_DirFd;
    size_t m_FolderBytes;
    std::string m_Delimiter;  // CR LF "--" boundary
    State m_State = State::Header;
    std::string m_Header;
    std::vector<uint8_t> m_Pending;  // data bytes that may begin the delimiter
    std::string m_Name;
    int m_Fd = -1;
    bool m_Created = false;   // m_Name was made by this store
    bool m_Finished = false;  // Finish() kept the file
};
