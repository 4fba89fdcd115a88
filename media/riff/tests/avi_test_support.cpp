#include "avi_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace avitest {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "zem-avi-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) m_Dir = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir, ec);
}

std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

int RunTool(const std::vector<std::string>& argv, std::string* out)
{
    int fds[2];
    if (argv.empty() || pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    if (line.size() < 10 || line[8] != ':') return false;
    for (int i = 0; i < 8; ++i)
        if (HexVal(line[static_cast<size_t>(i)]) < 0) return false;
    size_t i = 10;
    while (i + 1 < line.size()) {
        if (line[i] == ' ') {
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
            if (line.rfind("stream_index=", 0) == 0) cur.stream = std::atoi(line.c_str() + 13);
            else if (line.rfind("size=", 0) == 0) cur.size = std::atoll(line.c_str() + 5);
            else if (line.rfind("pos=", 0) == 0) cur.pos = std::atoll(line.c_str() + 4);
            else if (line.rfind("flags=", 0) == 0) cur.key = line.size() > 6 && line[6] == 'K';
            else ParseHexLine(line, &cur.data);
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
    return "";
}

std::vector<uint8_t> ChunkBytes(int stream, int index, uint32_t size)
{
    std::vector<uint8_t> v(size);
    uint32_t x = 0x9e3779b9u * static_cast<uint32_t>(index + 1) + 0x85ebca6bu * static_cast<uint32_t>(stream + 1);
    for (uint32_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<uint8_t>(x);
    }
    return v;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace avitest
