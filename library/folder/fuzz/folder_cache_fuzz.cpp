// The folder model reading its folder's cache (CQrvFiler::ReadInfoFile over
// the file layer, the cache a memory file), and every thumbnail it finds
// unpacked; byte 0 chooses whether the rest is a cache file or one packed
// image on its own (as a peer's thumbnail reply brings it).

#include <cstddef>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "FuzzMemoryFile.h"

namespace {

// Pictures up to 8192 x 8192 are valid, but decoding them only costs the
// fuzzer time: the checks before decoding are what every size shares.
void Decode(CQrvImage* image)
{
    int w = 0;
    int h = 0;
    if (CQrvImage::IsValidPacked(image->GetPackedBytes(), static_cast<size_t>(image->GetPackedLength()), &w, &h) &&
        static_cast<int64_t>(w) * h > 512 * 512)
        return;
    image->GetPixels();
}

// An empty folder of the process's own whose cache is a link to the input.
const std::string& Folder()
{
    static const std::string dir = [] {
        char name[] = "/tmp/zem_folder_fuzz_XXXXXX";
        return std::string(mkdtemp(name) != nullptr ? name : "");
    }();
    return dir;
}

void ReadCache(const uint8_t* data, size_t size)
{
    const FuzzMemoryFile input(data, size);
    if (!input.IsOpen() || Folder().empty()) return;
    const std::string cache = Folder() + "/" + CQrvFiler::kInfoFileName;
    CQrvFiler filer(nullptr, nullptr, nullptr, nullptr);
    filer.SetThumbnailSize(96, 64);
    // Entered while empty, so the model lists nothing and writes nothing;
    // the cache read next is the input alone.
    filer.SetDir(Folder().c_str());
    if (symlink(input.Path().c_str(), cache.c_str()) != 0) return;
    filer.ReadInfoFile();
    unlink(cache.c_str());
    for (int i = 0; i < filer.GetCount(); ++i) {
        if (CQrvImage* image = filer.GetImage(i)) Decode(image);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20)) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if ((mode & 1) == 0) {
        ReadCache(data, size);
        return 0;
    }
    CQrvImage image(64 + (mode >> 1), 48, data, 0, static_cast<int>(size));
    Decode(&image);
    std::vector<unsigned int> out(256 * 256);
    image.DecodeTo(out.data(), out.size());
    return 0;
}
