#pragma once
// CLocalHandle: an open local file for sequential and positioned reading
// and writing, over the portability layer's file handles. Belongs to one
// thread at a time.

#include <cstdint>

#include "winport.h"

class CLocalHandle {
public:
    // The last 'r' or 'w' in the mode decides: 'w' creates or truncates the
    // file for writing, anything else opens an existing file for reading.
    // A failed write open is not retried as a read open.
    CLocalHandle(const char* path, const char* mode);
    ~CLocalHandle();
    CLocalHandle(const CLocalHandle&) = delete;
    CLocalHandle& operator=(const CLocalHandle&) = delete;

    bool IsOpen() const { return m_Open != 0; }
    // Bytes read into buffer + offset (0 on failure or at the end).
    int32_t Read(void* buffer, int32_t offset, uint32_t length);
    // Bytes written from buffer + offset (0 on failure).
    int32_t Write(const void* buffer, int32_t offset, uint32_t length);
    // Hands buffered writes to the file; false when they did not all get there.
    bool Flush();
    // Moves to offset from the start.
    bool Seek(int64_t offset);
    // Current position; -1 when closed.
    int64_t Tell();
    void Close();

private:
    int32_t m_Open = 0;
    HANDLE m_Handle = nullptr;
};
