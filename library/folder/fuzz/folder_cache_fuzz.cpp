// The folder-info cache reader fed from memory, and every thumbnail it finds
// unpacked; byte 0 chooses whether the rest is a cache file or one packed
// image on its own (as a peer's thumbnail reply brings it).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CFileData.h"
#include "CQrvImage.h"
#include "FolderInfoFile.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20)) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if ((mode & 1) == 0) {
        ParseFolderInfo(data, size, 96, 64, [](CFileData* rec) {
            if (rec->m_Image != nullptr) Decode(rec->m_Image);
            delete rec;
        });
        return 0;
    }
    CQrvImage image(64 + (mode >> 1), 48, data, 0, static_cast<int>(size));
    Decode(&image);
    std::vector<unsigned int> out(256 * 256);
    image.DecodeTo(out.data(), out.size());
    return 0;
}
