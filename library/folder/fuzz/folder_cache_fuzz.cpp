// The folder-info cache reader fed from memory, and every thumbnail it finds
// unpacked; byte 0 chooses whether the rest is a cache file or one packed
// image on its own (as a peer's thumbnail reply brings it).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CFileData.h"
#include "CQrvImage.h"
#include "FolderInfoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20)) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if ((mode & 1) == 0) {
        ParseFolderInfo(data, size, 96, 64, [](CFileData* rec) {
            if (rec->m_Image != nullptr) rec->m_Image->GetPixels();
            delete rec;
        });
        return 0;
    }
    CQrvImage image(64 + (mode >> 1), 48, data, 0, static_cast<int>(size));
    image.GetPixels();
    // Keep the fuzzer to small pictures: big ones only cost time.
    std::vector<unsigned int> out(256 * 256);
    image.DecodeTo(out.data(), out.size());
    return 0;
}
