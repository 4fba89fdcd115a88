/*
 * Supplies the built-in equalizer presets and reads and writes preset lists as binary files. A
 * file is a little-endian 32-bit count, then for each preset a length byte, the name without a
 * terminator, and eleven 32-bit gains in thousandths. Loading fills a local list and hands it over
 * only when every preset was read, and saving writes a temporary file and renames it over the
 * target, so a failure leaves the caller's list or the old file as it was.
 */
#include "EqualizerPreset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Builtin {
    const char* name;
    // Must match the gain array of tagEqualizerPreset in type and length, since
    // BuiltinEqualizerPresets copies as many bytes as that array has.
    double gain[11];
};

constexpr Builtin kBuiltin[] = {
    {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Acoustic", {4.5, 4.5, 4, 1, 1.5, 1.5, 3, 4, 3, 1.5, 0}},
    {"Bass Booster", {4.5, 4, 3, 1.5, 1, 0, 0, 0, 0, 0, 0}},
    {"Bass Reducer", {-6, -4.5, -4, -3, -2, 0, 0, 0, 0, 0, 0}},
    {"Classical", {4, 3, 2, 1.5, -2, -2, 0, 1.5, 3, 3.5, 0}},
    {"Dance", {3, 6, 4.5, 0, 1, 3, 4.5, 4, 3, 0, 0}},
    {"Deep", {4.5, 3, 1.5, 0, 3, 1.5, 1, -3, -4, -5, 0}},
    {"Electronic", {4, 3, 1, 0, -2, 1.5, 0, 1, 3, 4, 0}},
    {"Hip-Hop", {4.5, 4, 1, 3, -1.5, -1.5, 1, -1, 1.5, 3, 0}},
    {"Jazz", {4, 2, 1, 1.5, -2, -2, 0, 1, 2, 3, 0}},
    {"Latin", {4, 2, 0, 0, -2, -2, -2, 0, 3, 4, 0}},
    {"Loudness", {5, 3, 0, 0, -3, 0, -1.5, -5, 4.5, 0, 0}},
    {"Lounge", {-4, -2, -1.5, 1, 3, 2, 0, -2, 1.5, 1, 0}},
    {"Piano", {2, 1.5, 0, 2, 2, 1, 3, 4, 2, 3, 0}},
    {"Pop", {-2, -1.5, 0, 1.5, 3, 3, 1.5, 0, -1.5, -2, 0}},
    {"R&B", {2, 6, 5, 1, -3, -2, 1.5, 2, 2, 3, 0}},
    {"Rock", {4.5, 3, 2, 1, -1, -1.5, 0, 2, 3, 4, 0}},
    {"Small Speakers", {5, 4, 3, 1.5, 1, 0, -1.5, -3, -4, -5, 0}},
    {"Spoken Word", {-4, -1, 0, 1, 3, 4, 4, 3, 2, 0, 0}},
    {"Treble Booster", {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0}},
    {"Treble Reducer", {0, 0, 0, 0, 0, -1, -2, -3, -4, -5, 0}},
    {"Vocal Booster", {-2, -3, -3, 1, 3, 3, 2, 2, 0, -2, 0}},
    {"カスタム", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Widens each byte to unsigned before shifting, as a high byte of 0x80 or more would not fit a
// signed int. The bytes 94 11 00 00 give 4500, a gain of 4.5.
int32_t ReadI32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void PutI32(std::string* out, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int s = 0; s < 32; s += 8) out->push_back(static_cast<char>((u >> s) & 0xFF));
}

// A write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of 0 counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<tagEqualizerPreset> BuiltinEqualizerPresets()
{
    std::vector<tagEqualizerPreset> list(std::size(kBuiltin));
    for (size_t i = 0; i < list.size(); ++i) {
        list[i] = {};
        std::snprintf(list[i].name, sizeof list[i].name, "%s", kBuiltin[i].name);
        std::memcpy(list[i].gain, kBuiltin[i].gain, sizeof list[i].gain);
    }
    return list;
}

bool LoadEqualizerPresets(const char* path, std::vector<tagEqualizerPreset>* out)
{
    if (path == nullptr || out == nullptr) return false;
    File f(std::fopen(path, "rb"));
    if (!f) return false;
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0) return false;
    uint8_t head[4];
    if (std::fread(head, 1, 4, f.get()) != 4) return false;
    const int32_t count = ReadI32(head);
    // A count the file's bytes cannot hold is refused before the list is
    // made, so a damaged header cannot make us allocate gigabytes.
    if (count < 1 || static_cast<uint64_t>(count) > (static_cast<uint64_t>(st.st_size) - 4) / kEqualizerPresetMinBytes)
        return false;
    std::vector<tagEqualizerPreset> list(static_cast<size_t>(count));
    for (auto& p : list) {
        // Zeroing supplies the terminator the file does not store, which needs a name array longer
        // than the 255 bytes len can reach.
        p = {};
        uint8_t len = 0;
        if (std::fread(&len, 1, 1, f.get()) != 1 || len == 0) return false;
        // The writer never puts a NUL in a name: a name holding one would be
        // saved shorter (or empty) and the whole list refused when read back.
        if (std::fread(p.name, 1, len, f.get()) != len || std::memchr(p.name, 0, len) != nullptr) return false;
        uint8_t gains[11 * 4];
        if (std::fread(gains, 1, sizeof gains, f.get()) != sizeof gains) return false;
        for (int i = 0; i < 11; ++i) p.gain[i] = ReadI32(gains + 4 * i) / 1000.0;
    }
    *out = std::move(list);
    return true;
}

bool SaveEqualizerPresets(const char* path, const std::vector<tagEqualizerPreset>& list)
{
    if (path == nullptr || path[0] == '\0') return false;
    std::string data;
    PutI32(&data, static_cast<int32_t>(list.size()));
    for (const auto& p : list) {
        const size_t len = strnlen(p.name, sizeof p.name);
        // The length has one byte, and the loader refuses 0, so a name must have 1 to 255 bytes to
        // be read back.
        data.push_back(static_cast<char>(len & 0xFF));
        data.append(p.name, len & 0xFF);
        // The cast drops what is below a thousandth: 1.2345 is saved as 1234.
        for (double g : p.gain) PutI32(&data, static_cast<int32_t>(g * 1000.0));
    }
    // The old file stays whole until the new one is complete on disk.
    std::string tmp = std::string(path) + ".XXXXXX";
    // Created beside the target, because rename cannot cross file systems.
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data.data(), data.size());
    // The call stands before "&& ok" here and in the next line, so the descriptor is closed even
    // after a failed write.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) {
        // mkstemp makes the file readable by its owner only.
        fchmodat(AT_FDCWD, tmp.c_str(), 0644, 0);
        ok = std::rename(tmp.c_str(), path) == 0;
    }
    if (!ok) unlink(tmp.c_str());
    return ok;
}

void CopyEqualizerName(char* dst, size_t size, const char* name)
{
    if (dst == nullptr || size == 0) return;
    size_t len = strnlen(name, 255);
    if (len > size - 1) {
        len = size - 1;
        // Back up over continuation bytes so no character is cut in half.
        while (len > 0 && (static_cast<uint8_t>(name[len]) & 0xC0) == 0x80) --len;
    }
    std::memcpy(dst, name, len);
    std::memset(dst + len, 0, size - len);
}
