#include "gif_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace giftest {

std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& codes)
{
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    for (auto [code, bits] : codes) {
        acc |= uint64_t(code) << n;
        n += bits;
        while (n >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0) {
        out.push_back(uint8_t(acc));
    }
    return out;
}

std::vector<uint8_t> SimpleLzw(const std::vector<uint8_t>& index, int m)
{
    // Every root code is sent on its own; the decoder still adds an entry
    // per code, so a clear is sent before the code size would grow.
    int clear = 1 << m;
    int bits = m + 1;
    std::vector<std::pair<int, int>> codes{{clear, bits}};
    int next = clear + 2;
    bool first = true;
    for (uint8_t v : index) {
        codes.push_back({v, bits});
        if (!first) {
            next++;
        }
        first = false;
        if (next >= (1 << bits) - 1) {
            codes.push_back({clear, bits});
            next = clear + 2;
            first = true;
        }
    }
    codes.push_back({clear + 1, bits});
    return PackCodes(codes);
}

static void PutU16(std::vector<uint8_t>& b, int v)
{
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t((v >> 8) & 0xFF));
}

static int BitsFor(size_t n)
{
    int b = 1;
    while ((size_t(1) << b) < n) {
        b++;
    }
    return b;
}

static void PutTable(std::vector<uint8_t>& b, const std::vector<uint32_t>& t, int bits)
{
    for (size_t i = 0; i < (size_t(1) << bits); i++) {
        uint32_t c = i < t.size() ? t[i] : 0;
        b.push_back(uint8_t(c >> 16));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
}

std::vector<uint8_t> BuildGif(int width, int height, const std::vector<uint32_t>& global,
                              const std::vector<Frame>& frames, int loop, bool trailer)
{
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
    PutU16(b, width);
    PutU16(b, height);
    int gb = global.empty() ? 0 : BitsFor(global.size());
    b.push_back(uint8_t(global.empty() ? 0 : 0x80 | 0x70 | (gb - 1)));
    b.push_back(0);
    b.push_back(0);
    if (gb) {
        PutTable(b, global, gb);
    }
    if (loop >= 0) {
        const char* id = "NETSCAPE2.0";
        b.push_back(0x21);
        b.push_back(0xFF);
        b.push_back(11);
        b.insert(b.end(), id, id + 11);
        b.push_back(3);
        b.push_back(1);
        PutU16(b, loop);
        b.push_back(0);
    }
    for (const Frame& f : frames) {
        if (f.gce) {
            b.push_back(0x21);
            b.push_back(0xF9);
            b.push_back(4);
            b.push_back(uint8_t((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
            PutU16(b, f.delay);
            b.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
            b.push_back(0);
        }
        b.push_back(0x2C);
        PutU16(b, f.left);
        PutU16(b, f.top);
        PutU16(b, f.width);
        PutU16(b, f.height);
        int lb = f.local.empty() ? 0 : BitsFor(f.local.size());
        b.push_back(uint8_t((f.interlace ? 0x40 : 0) | (lb ? 0x80 | (lb - 1) : 0)));
        if (lb) {
            PutTable(b, f.local, lb);
        }
        std::vector<uint8_t> rows = f.index;
        if (f.interlace) {
            rows.clear();
            static const int start[4] = {0, 4, 2, 1};
            static const int step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; p++) {
                for (int y = start[p]; y < f.height; y += step[p]) {
                    rows.insert(rows.end(), f.index.begin() + y * f.width, f.index.begin() + (y + 1) * f.width);
                }
            }
        }
        b.push_back(uint8_t(f.lzw.empty() ? 8 : f.minCodeSize));
        std::vector<uint8_t> data = f.lzw.empty() ? SimpleLzw(rows, 8) : f.lzw;
        for (size_t at = 0; at < data.size(); at += 255) {
            size_t n = std::min<size_t>(255, data.size() - at);
            b.push_back(uint8_t(n));
            b.insert(b.end(), data.begin() + long(at), data.begin() + long(at + n));
        }
        b.push_back(0);
    }
    if (trailer) {
        b.push_back(0x3B);
    }
    return b;
}

std::string TempPath(const std::string& name)
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/gif_tests_XXXXXX";
        const char* d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
    }
    return dir + "/" + name;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(f);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= p.size()) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) {
            end = p.size();
        }
        std::string full = p.substr(at, end - at) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) {
            return full;
        }
        at = end + 1;
    }
    return {};
}

bool RunTool(const std::vector<std::string>& argv, std::string* out)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        data.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) {
        *out = std::move(data);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CoalesceRgba(const std::string& gif, int width, int height, std::vector<std::vector<uint8_t>>* frames)
{
    std::string convert = FindTool("convert");
    if (convert.empty()) {
        return false;
    }
    std::string out;
    if (!RunTool({convert, gif, "-coalesce", "-depth", "8", "rgba:-"}, &out)) {
        return false;
    }
    size_t size = size_t(width) * size_t(height) * 4;
    if (size == 0 || out.size() % size != 0) {
        return false;
    }
    frames->clear();
    for (size_t at = 0; at < out.size(); at += size) {
        frames->emplace_back(out.begin() + long(at), out.begin() + long(at + size));
    }
    return true;
}

}  // namespace giftest
