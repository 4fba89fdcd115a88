/*
 * Holds a text file as an array of owned strings and answers key lookups by splitting lines into
 * words on demand. Load fills the array through ReadTextFileLine, and the GetValue methods search
 * it through FindKeyLine, which splits one line at a time into buffers owned by the caller.
 * Nothing is indexed or cached, so every lookup scans from the first line.
 */
#include "CTextFile.h"

#include <cstring>

#include "StrUtil.h"

namespace {
constexpr int kLineBytes = 1024;
constexpr int kMaxWords = 128;
}  // namespace

int ReadTextFileLine(FILE* file, char* buffer, int size)
{
    if (size < 1) return -1;
    int count = 0;
    bool any = false;
    for (;;) {
        int c = fgetc(file);
        // fgetc returns bytes as 0..255, so a 0xFF byte is distinct from EOF and needs its own
        // test.
        if (c == EOF || c == 0xFF) {
            if (!any) return -1;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (c == '\r') continue;
        // One place is kept for the terminator: with size 1024 a line of 1023 characters fits and
        // the next character fails it.
        if (count == size - 1) {
            buffer[count] = '\0';
            return -1;
        }
        buffer[count++] = static_cast<char>(c);
    }
    buffer[count] = '\0';
    return count;
}

CTextFile::~CTextFile() { Free(); }

void CTextFile::Free()
{
    for (int i = 0; i < m_LineNum; ++i) delete[] m_Lines[i];
    delete[] m_Lines;
    m_Lines = nullptr;
    m_LineNum = 0;
}

void CTextFile::Load(const char* path)
{
    Free();
    FILE* f = fopen(path, "r");
    if (f == nullptr) return;
    char line[kLineBytes];
    // The first pass only counts the lines, so the pointer array can be allocated at its exact
    // size.
    int count = 0;
    while (ReadTextFileLine(f, line, kLineBytes) >= 0) ++count;
    if (count > 0) {
        rewind(f);
        m_Lines = new char*[count];
        for (int i = 0; i < count; ++i) {
            int len = ReadTextFileLine(f, line, kLineBytes);
            if (len < 0) break;  // the file changed under us
            m_Lines[i] = new char[len + 1];
            memcpy(m_Lines[i], line, static_cast<size_t>(len) + 1);
            // Raised only once the string is stored, so Free never deletes an unset pointer when
            // the loop stops early.
            m_LineNum = i + 1;
        }
    }
    fclose(f);
}

bool CTextFile::GetLine(int n, char* dst, int size) const
{
    if (n < 0 || n >= m_LineNum || size < 1) return false;
    StrCopyN(dst, m_Lines[n], static_cast<size_t>(size));
    return true;
}

// The caller's copy must hold kLineBytes and words must hold kMaxWords, as those limits are passed
// on unchecked.
int CTextFile::SplitLine(int n, char* copy, char** words) const
{
    StrCopyN(copy, m_Lines[n], kLineBytes);
    return SplitWords(copy, words, kMaxWords);
}

int CTextFile::FindKeyLine(const char* key, int nth, char* copy, char** words, int* count) const
{
    int seen = 0;
    for (int i = 0; i < m_LineNum; ++i) {
        int n = SplitLine(i, copy, words);
        if (n < 1 || !IsSameStr(words[0], key)) continue;
        if (seen++ == nth) {
            *count = n;
            return i;
        }
    }
    return -1;
}

bool CTextFile::GetValue(const char* key, char* dst, int size) const
{
    char copy[kLineBytes];
    char* words[kMaxWords];
    int count = 0;
    if (size < 1 || FindKeyLine(key, 0, copy, words, &count) < 0 || count < 2) return false;
    StrCopyN(dst, words[1], static_cast<size_t>(size));
    return true;
}

bool CTextFile::GetValueInt(const char* key, int* value) const
{
    char copy[kLineBytes];
    char* words[kMaxWords];
    int count = 0;
    // A matching line without a number is passed over: with "port x" before "port 80" the result
    // is 80.
    for (int nth = 0; FindKeyLine(key, nth, copy, words, &count) >= 0; ++nth) {
        if (count >= 2 && sscanf(words[1], "%d", value) == 1) return true;
    }
    return false;
}

bool CTextFile::GetValueNth(const char* key, char* dst, int* number, int size, int n) const
{
    char copy[kLineBytes];
    char* words[kMaxWords];
    int count = 0;
    if (size < 1 || n < 0 || FindKeyLine(key, n, copy, words, &count) < 0 || count < 3) return false;
    StrCopyN(dst, words[1], static_cast<size_t>(size));
    int v = 0;
    // dst is already written here, so a false result can still leave it changed.
    if (sscanf(words[2], "%d", &v) != 1) return false;
    *number = v;
    return v >= 1 && v <= 65535;
}
