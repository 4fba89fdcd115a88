/*
 * Runs ffprobe on a file and turns its text output into packets and key/value fields, and makes
 * the repeatable chunk bytes that tests write and compare. Both probe functions find the tool, run
 * it, and clear the caller's list only once it has succeeded, so a false result leaves the old
 * contents in place. Field then searches the list from ProbeStreams, while ParseHexLine rebuilds
 * packet bytes from the hex dump row by row.
 */
#include "avi_test_support.h"

#include <cstdlib>
#include <sstream>

namespace avitest {

namespace {

int HexVal(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "00000010: 00ff 0000 ...  ascii": the hex groups end at the double space.
bool ParseHexLine(const std::string& line, std::vector<uint8_t>* out)
{
    // Eight offset digits and a colon tell a dump row from the other lines of a packet; a rejected
    // line leaves out unchanged.
    if (line.size() < 10 || line[8] != ':') return false;
    for (int i = 0; i < 8; ++i)
        if (HexVal(line[static_cast<size_t>(i)]) < 0) return false;
    size_t i = 10;
    while (i + 1 < line.size()) {
        if (line[i] == ' ') {
            // Reading on past the double space would take ASCII text such as "ab" for a byte.
            if (line[i + 1] == ' ') break;
            ++i;
            continue;
        }
        int hi = HexVal(line[i]), lo = HexVal(line[i + 1]);
        if (hi < 0 || lo < 0) break;
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

}  // namespace

bool ProbePackets(const std::string& path, bool withData, std::vector<ProbePacket>* packets)
{
    std::string probe = FindTool("ffprobe");
    if (probe.empty()) return false;
    std::vector<std::string> argv = {probe, "-v", "error", "-show_packets"};
    if (withData) argv.push_back("-show_data");
    argv.push_back(path);
    std::string out;
    if (RunTool(argv, &out) != 0) return false;
    packets->clear();
    std::stringstream ss(out);
    std::string line;
    ProbePacket cur;
    bool in = false;
    while (std::getline(ss, line)) {
        if (line == "[PACKET]") {
            cur = ProbePacket{};
            in = true;
        } else if (line == "[/PACKET]") {
            packets->push_back(std::move(cur));
            in = false;
        } else if (in) {
            // rfind at position 0 is a prefix test, and the offsets 13, 5 and 4 below are the
            // prefix lengths.
            if (line.rfind("stream_index=", 0) == 0)
                cur.stream = std::atoi(line.c_str() + 13);
            else if (line.rfind("size=", 0) == 0)
                cur.size = std::atoll(line.c_str() + 5);
            else if (line.rfind("pos=", 0) == 0)
                cur.pos = std::atoll(line.c_str() + 4);
            else if (line.rfind("flags=", 0) == 0)
                cur.key = line.size() > 6 && line[6] == 'K';
            else
                ParseHexLine(line, &cur.data);
        }
    }
    return true;
}

bool ProbeStreams(const std::string& path, std::vector<std::pair<std::string, std::string>>* fields)
{
    std::string probe = FindTool("ffprobe");
    if (probe.empty()) return false;
    std::string out;
    if (RunTool({probe, "-v", "error", "-show_streams", "-show_format", "-of", "flat", path}, &out) != 0) return false;
    fields->clear();
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key.rfind("streams.stream.", 0) == 0) {
            // The stream number follows the 15 characters of the prefix: streams.stream.0.width
            // has its next dot at 16 and becomes s0.width.
            size_t dot = key.find('.', 15);
            key = "s" + key.substr(15, dot - 15) + "." + key.substr(dot + 1);
        }
        fields->emplace_back(key, value);
    }
    return true;
}

std::string Field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& key)
{
    for (const auto& f : fields)
        if (f.first == key) return f.second;
    // A missing key and an empty value look the same to the caller.
    return "";
}

std::vector<uint8_t> ChunkBytes(int stream, int index, uint32_t size)
{
    std::vector<uint8_t> v(size);
    // Stream and index seed a xorshift generator, so a test can recompute a chunk instead of
    // keeping it; a larger size only adds bytes at the end.
    uint32_t x = 0x9e3779b9u * static_cast<uint32_t>(index + 1) + 0x85ebca6bu * static_cast<uint32_t>(stream + 1);
    for (uint32_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<uint8_t>(x);
    }
    return v;
}

}  // namespace avitest
