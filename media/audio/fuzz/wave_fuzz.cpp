// Feeds arbitrary bytes to the WAV header walk as a bounded memory image;
// an accepted stream is read and pushed through the conversion, the filter
// and the ZE-ADPCM decoder with its own format.

#include "Adpcm.h"
#include "Wave.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> image(data, data + size);
    image.reserve(1);
    CWave w;
    if (w.OpenImage(image.data(), static_cast<int64_t>(image.size()), 4) != 0) return 0;
    int32_t channels = 0, rate = 0, bits = 0;
    int64_t len = 0;
    w.GetFormat(&channels, &rate, &bits, &len);
    std::vector<uint8_t> pcm(8192);
    const int32_t got = w.Read(pcm.data(), static_cast<int32_t>(pcm.size()));
    w.Close();
    if (got <= 0) return 0;

    // Rates from a file can be anything, 0 included.
    if (tagConvertPara* c = w.SetConvert(channels, rate, bits, 2, 48000, 16)) {
        const double frames = static_cast<double>(got) / (channels * (bits / 8));
        const double outFrames = rate > 0 ? frames * 48000.0 / rate + 2 : 0;
        if (outFrames < 4e6) {
            std::vector<uint8_t> out(static_cast<size_t>(outFrames) * 4 + 16);
            w.Convert(c, pcm.data(), out.data(), got);
        }
        w.DelConvert(c);
    }
    if (tagFilterPara* f = w.SetFilter(channels, rate, bits, rate / 4.0, -1, 8)) {
        w.Filter(f, pcm.data(), pcm.data(), got);
        w.DelFilter(f);
    }
    CAdpcm a;
    std::vector<uint8_t> dec(static_cast<size_t>(got) * 4 + 64);
    a.Decode(pcm.data(), got, channels, dec.data());
    return 0;
}
