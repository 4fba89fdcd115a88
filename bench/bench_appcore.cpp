// Folder listings of a library folder (every entry opened to test for a
// link file) beside a plain std::filesystem listing of the same folder,
// link file reads, pieced reads through CFileObj and HTTP date parsing.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CFileObj.h"
#include "CLocalFile.h"
#include "FormatUtil.h"
#include "LinkFile.h"

namespace {

// A folder of `files` movies of 4 KB and one link file per ten of them.
class LibraryFolder {
public:
    // Makes the folder and fills it before any timing starts. mkdtemp writes the unique name over
    // the XXXXXX in place, so it gets the string's own writable buffer. With `files` 0 the folder
    // stays empty, which suits a benchmark that brings its own file.
    explicit LibraryFolder(int files)
    {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/zem-bench-XXXXXX";
        m_Path = mkdtemp(tmpl.data());
        std::string data(4096, 'z');
        for (int i = 0; i < files; ++i) {
            std::string name = m_Path + "/movie" + std::to_string(i) + ".zem";
            // The temporary stream closes at the end of this statement, so the movie is complete
            // on disk before a link file is made to it.
            std::ofstream(name, std::ios::binary) << data;
            // Movies 0, 10, 20 and so on get a link, so 1000 movies bring 100 links and the folder
            // holds 1100 entries.
            if (i % 10 == 0) WriteLinkFile(name.c_str(), (m_Path + "/link" + std::to_string(i) + ".zelnk").c_str());
        }
    }
    // Removes the folder with everything in it, including files a benchmark added itself, such as
    // big.bin.
    ~LibraryFolder() { std::filesystem::remove_all(m_Path); }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

void BM_LocalDirList(benchmark::State& state)
{
    LibraryFolder folder(static_cast<int>(state.range(0)));
    CLocalFile dir(folder.Path().c_str());
    for (auto _ : state) {
        CLocalFile** list = nullptr;
        uint32_t count = 0;
        dir.GetDirList(&list, &count);
        // The caller owns both the entries and the array, so both are freed inside the timed loop;
        // otherwise memory would grow with each iteration.
        for (uint32_t i = 0; i < count; ++i) delete list[i];
        delete[] list;
        benchmark::DoNotOptimize(count);
    }
    // Counts movies only, 1000 per pass, not the 100 links beside them. The plain listing below
    // counts the same way, so the two item rates compare directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LocalDirList)->Arg(1000)->Unit(benchmark::kMillisecond);

// The floor: names and types only, no file opened.
void BM_StdFilesystemList(benchmark::State& state)
{
    LibraryFolder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path())) n += e.is_regular_file() ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdFilesystemList)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ReadLinkFile(benchmark::State& state)
{
    // One movie is enough: index 0 is a multiple of ten, so link0.zelnk exists.
    LibraryFolder folder(1);
    std::string link = folder.Path() + "/link0.zelnk";
    char target[kLinkTargetBytes];
    for (auto _ : state) benchmark::DoNotOptimize(ReadLinkFile(link.c_str(), target));
}
BENCHMARK(BM_ReadLinkFile);

void BM_LocalReadMulti(benchmark::State& state)
{
    LibraryFolder folder(0);
    std::string path = folder.Path() + "/big.bin";
    std::ofstream(path, std::ios::binary) << std::string(8 << 20, 'b');
    std::vector<uint8_t> list;
    const uint32_t piece = 16384;
    for (uint64_t i = 0; i < 64; ++i) {
        // Scatters the pieces over the 8 MB file. The modulus is 511 pieces, so piece 1 starts at
        // 254 * 16384, piece 2 at 508 * 16384 and piece 3 wraps to 251 * 16384. The 64 offsets are
        // distinct, and a whole piece fits after each of them.
        uint64_t offset = (i * 7919 * piece) % ((8u << 20) - piece);
        // Each request is 12 bytes, the offset in 8 and the length in 4, both lowest byte first;
        // 64 requests make a list of 768 bytes.
        for (int b = 0; b < 8; ++b) list.push_back(static_cast<uint8_t>(offset >> (8 * b)));
        for (int b = 0; b < 4; ++b) list.push_back(static_cast<uint8_t>(piece >> (8 * b)));
    }
    std::vector<uint8_t> buffer(64 * piece);
    CFileObj file(path.c_str());
    // Opened once outside the loop, so the figure covers the reads and not the open.
    file.OpenRead();
    for (auto _ : state) {
        benchmark::DoNotOptimize(file.ReadMulti(list.data(), static_cast<uint32_t>(list.size()), buffer.data(),
                                                static_cast<uint32_t>(buffer.size())));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_LocalReadMulti);

void BM_ParseHttpDate(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
}
BENCHMARK(BM_ParseHttpDate);

}  // namespace
