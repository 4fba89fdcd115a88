// Writes the seeds of folder_cache_fuzz with the library's own writers: a
// cache file of a few records (one with a thumbnail) and packed images on
// their own. Run by scripts/make-fuzz-seeds.sh.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CFileData.h"
#include "CQrvImage.h"
#include "FolderInfoFile.h"

namespace {

std::string g_Dir;

// Puts the mode byte ahead of the data, as the fuzzer expects: bit 0 clear reads the rest as a
// cache file, bit 0 set as one packed image. Mode 1 leaves the upper bits 0, which gives the
// smallest box width, 64.
void Put(const std::string& name, uint8_t mode, const unsigned char* data, size_t size)
{
    std::ofstream out(g_Dir + "/" + name, std::ios::binary);
    out.put(static_cast<char>(mode));
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<uint32_t> Picture(int w, int h)
{
    std::vector<uint32_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        // At 24 x 16, the largest size used, x * 9 reaches 207 and y * 13 reaches 195, so no
        // channel spills into the next.
        for (int x = 0; x < w; ++x)
            p[static_cast<size_t>(y) * w + x] = 0xFF000000u | (x * 9) << 16 | (y * 13) << 8 | (x ^ y);
    }
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_folder_seeds CORPUS_DIR\n");
        return 2;
    }
    // ofstream makes no directories, so this one must exist already.
    g_Dir = argv[1];
    const int sizes[][2] = {{1, 1}, {13, 9}, {24, 16}};
    for (const auto& s : sizes) {
        std::vector<uint32_t> pixels = Picture(s[0], s[1]);
        CQrvImage image(s[0], s[1], pixels.data());
        // Packed by hand here; for the movie record below BuildFolderInfo does it.
        image.Pack();
        Put("packed_" + std::to_string(s[0]) + "x" + std::to_string(s[1]), 1, image.GetPackedBytes(),
            static_cast<size_t>(image.GetPackedLength()));
    }
    CFileData movie;
    std::strcpy(movie.m_Name, "movie.zem");
    movie.m_Value10 = 1;
    movie.m_FileSize = 123456;
    movie.m_ResumePosMs = 5000;
    std::strcpy(movie.m_EqualizerPreset, "Rock");
    std::vector<uint32_t> pixels = Picture(16, 9);
    movie.m_Image = new CQrvImage(16, 9, pixels.data());
    movie.m_ImageWidth = 16;
    movie.m_ImageHeight = 9;
    CFileData folder;
    std::strcpy(folder.m_Name, "Folder");
    folder.m_Value1 = 1;
    folder.m_EqualizerPreset[0] = 0;
    CFileData* list[] = {&movie, &folder};
    std::vector<uint8_t> cache = BuildFolderInfo(list, 2);
    Put("cache_two_records", 0, cache.data(), cache.size());
    CFileData* one[] = {&folder};
    // One record with an empty preset and no thumbnail: 6 header bytes and 175 for the record, 181
    // in all.
    cache = BuildFolderInfo(one, 1);
    Put("cache_folder", 0, cache.data(), cache.size());
    return 0;
}
