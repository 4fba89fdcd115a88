#pragma once
// Helpers of the movie file tests: temporary folders, outside tools run with
// an argument vector, ffprobe packet lists, and ZEM files made of known
// chunk bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace avitest {

// A fresh folder under the system's temporary folder, removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return m_Dir + "/" + name; }

private:
    std::string m_Dir;
};

// Full path of a program found on PATH, or "" when it is not installed.
std::string FindTool(const std::string& name);
// Runs a program with an argument vector (no shell); its standard output
// goes to *out. Returns the exit status, or -1 when it could not run.
int RunTool(const std::vector<std::string>& argv, std::string* out);

struct ProbePacket {
    int stream = -1;
    bool key = false;
    int64_t size = 0;
    int64_t pos = -1;           // file position of the packet's data
    std::vector<uint8_t> data;  // filled only when asked for data
};
// ffprobe's packets of a file in file order (with their bytes when withData).
bool ProbePackets(const std::string& path, bool withData, std::vector<ProbePacket>* packets);
// ffprobe's "key=value" stream fields, prefixed "s<N>." (for example
// "s0.codec_tag_string"), and format fields prefixed "format.".
bool ProbeStreams(const std::string& path, std::vector<std::pair<std::string, std::string>>* fields);
std::string Field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& key);

// Deterministic bytes of chunk `index` of a stream.
std::vector<uint8_t> ChunkBytes(int stream, int index, uint32_t size);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace avitest
