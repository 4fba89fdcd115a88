#pragma once
// Fuzz inputs as files without touching the disk: the bytes go into an
// anonymous memory file, reached through its /proc path, so the readers
// under test open them through the file layer like any other file.

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzMemoryFile {
public:
    FuzzMemoryFile(const uint8_t* data, size_t size);
    ~FuzzMemoryFile();
    FuzzMemoryFile(const FuzzMemoryFile&) = delete;
    FuzzMemoryFile& operator=(const FuzzMemoryFile&) = delete;

    // False when the memory file could not be made or filled.
    bool IsOpen() const { return m_Fd >= 0; }
    const std::string& Path() const { return m_Path; }

private:
    int m_Fd = -1;
    std::string m_Path;
};
