// DCT frame records from hostile bytes: header, vector section and a walk
// of every plane stream with the value and run readers of both families.
// Byte 0 says key or not; the rest is the record.
#include "DctEnc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20)) return 0;
    const bool isKey = data[0] & 1;
    // Exact-size copy: any read past the record is caught.
    std::vector<unsigned char> record(data + 1, data + size);
    static std::vector<short> vx(1 << 16), vy(1 << 16);
    tagDctRecordView view;
    if (CDctEnc::ReadFrameRecord(record.data(), int(record.size()), isKey, &view, vx.data(), vy.data(),
                                 int(vx.size())) != 0)
        return 0;
    const bool familyB = view.mode & CDctEnc::kModeZem3;
    for (int p = 0; p < 3; ++p) {
        const int64_t w = p == 0 ? view.header.Width : view.header.Width / 2;
        const int64_t h = p == 0 ? view.header.Height : view.header.Height / 2;
        const int64_t positions = w * h;
        int pos = 0;
        for (int64_t i = 0; i < positions;) {
            int run = 0;
            const int v = familyB ? CDctEnc::InputHiCompress(&pos, view.stream[p], &run, view.streamBytes[p])
                                  : CDctEnc::Input(&pos, view.stream[p], &run, view.streamBytes[p]);
            i += v ? 1 : int64_t(run) + 1;
        }
        // A stream cut short ends past its bytes; its decoder refuses it.
        volatile bool cut = pos > view.streamBytes[p] * 8;
        (void)cut;
    }
    return 0;
}
