#pragma once
// Helpers shared by the sound tests: WAV images made by hand, temporary
// files, and outside tools run with an argument vector.

#include <cstdint>
#include <string>
#include <vector>

namespace soundtest {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
// A chunk: id, 32-bit size, body (no pad added).
void Chunk(Bytes& b, const char* id, const Bytes& body, uint32_t sizeOverride = 0xFFFFFFFEu);
// A 16-byte PCM "fmt " body.
Bytes PcmFmt(int channels, int rate, int bits);
// A 40-byte extensible "fmt " body.
Bytes ExtFmt(int channels, int rate, int bits, uint32_t mask, int cbSize = 22, bool floatSub = false);
// "RIFF" size "WAVE" then the given chunk bytes.
Bytes Riff(const Bytes& chunks);

// A fresh, empty temporary folder removed with its files at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

// Full path of a program on PATH, or "" when it is not installed.
std::string FindTool(const char* name);
// Runs argv (argv[0] a full path) with stdin from /dev/null; captures stdout.
// Returns the exit status, or -1 when it could not run.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr);

// Deterministic pseudo-random bytes.
Bytes Noise(size_t n, uint32_t seed);

} // namespace soundtest
