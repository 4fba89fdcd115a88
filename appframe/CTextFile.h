#pragma once
// CTextFile: a text or key-value settings file held as lines. An object
// belongs to one thread at a time.

#include <cstdint>
#include <cstdio>

// Reads one line into buffer: up to a line feed (not stored), carriage
// returns dropped, byte 0xFF taken as the end of the file. Returns the line
// length (0 for an empty line), or -1 when size < 1, when the line reaches
// size characters (the rest of it stays unread), or at the end of the file
// with nothing read.
int ReadTextFileLine(FILE* file, char* buffer, int size);

class CTextFile {
public:
    CTextFile() = default;
    ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // Loads the file's lines (each below 1024 bytes); loading stops at the
    // first line that does not fit. A missing file leaves the object empty.
    void Load(const char* path);
    void Free();
    int GetLineNum() const { return m_LineNum; }

    // Copies line n (at most size - 1 bytes, always terminated).
    bool GetLine(int n, char* dst, int size) const;
    // The second word of the first line whose first word equals the key
    // (case-insensitive; double quotes group words). False when no line
    // matches or the matching line has no second word.
    bool GetValue(const char* key, char* dst, int size) const;
    // The same line's second word read as a decimal integer.
    bool GetValueInt(const char* key, int* value) const;
    // The n-th (from 0) line whose first word equals the key: its second
    // word into dst and its third word as *number; true only when both exist
    // and the number is 1..65535.
    bool GetValueNth(const char* key, char* dst, int* number, int size, int n) const;

private:
    // Splits a copy of line n; returns the word count (0 for no line).
    int SplitLine(int n, char* copy, char** words) const;
    // Index of the nth line whose first word is the key, or -1.
    int FindKeyLine(const char* key, int nth, char* copy, char** words, int* count) const;

    int32_t m_LineNum = 0;
    char** m_Lines = nullptr;  // m_LineNum owned strings
};
