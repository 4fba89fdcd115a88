#pragma once
// Helpers of the movie file tests: ffprobe packet lists and ZEM files made
// of known chunk bytes, beside the shared temporary folders, file helpers
// and outside tools.

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace avitest {

// Temporary folders, whole files and outside tools: the shared test helpers.
using zemtest::FindTool;
using zemtest::ReadFileBytes;
using zemtest::RunTool;
using zemtest::TempDir;
using zemtest::WriteFileBytes;
// The names these tests used before the shared helpers.
inline constexpr auto& ReadWholeFile = zemtest::ReadFileBytes;
inline constexpr auto& WriteWholeFile = zemtest::WriteFileBytes;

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

}  // namespace avitest
