// Sound outputs (.wav, .m4a): the sound of every input joined in order,
// from -ss for -t.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AvfMovie.h"
#include "ConvConvertShared.h"
#include "ConvDrivers.h"
#include "WavFrontEnd.h"

namespace zemconv {

namespace {

constexpr int32_t kSoundBlock = 4096;

// The WAV or M4A writer behind one pair of calls.
class CSoundWriter {
public:
    ~CSoundWriter() { Close(); }
    bool Open(bool m4a, const char* path, int32_t rate, int32_t channels, int32_t bits, int32_t abitrate)
    {
        if (m4a) {
            // The platform writer always gives a handle; a file it cannot
            // make shows in the header write.
            m_avf = AVF_WriteOpen(path, 0, 0, 0, 0, 0, 0, 1, rate, channels, abitrate, 0.0);
            return AVF_StartEncode(m_avf, 0) != 0;
        }
        m_wav = WAV_WriteOpen(path, rate, channels, bits);
        return m_wav != nullptr;
    }
    bool Ready() { return m_avf ? AVF_WriteAudioReady(m_avf) != 0 : true; }
    bool Write(const void* data, int32_t len)
    {
        return m_avf ? AVF_WriteAudio(m_avf, data, len) != 0 : WAV_WriteAudio(m_wav, data, len) != 0;
    }
    // 1 when the file is complete.
    int32_t Close()
    {
        int32_t ok = 1;
        if (m_avf) ok = AVF_WriteClose(m_avf);
        if (m_wav) ok = WAV_WriteClose(m_wav);
        m_avf = nullptr;
        m_wav = nullptr;
        return ok;
    }

private:
    tagAVFWriteObj* m_avf = nullptr;
    tagWAVWriteObj* m_wav = nullptr;
};

}  // namespace

namespace {

int32_t RunOutputSound(tagConvParam* p, int32_t isM4A)
{
    const int32_t inputs = std::min(p->innum, kConvMaxInputs);
    std::vector<double> secs(static_cast<size_t>(std::max(inputs, 0)));
    double total = 0;
    ConvReader first;
    if (!ConvInputSecs(p, false, secs.data(), &total, &first)) return -1;
    const double planned = ConvPlannedSec(p, total);
    uint32_t rate = 0, channels = 0, bits = 0;
    if (!first) {
        OutputErrStr("Open Fail (%s)\n", p->inpath[0]);
        return -1;
    }
    if (MOV_GetAudioParam(first.get(), &rate, &channels, &bits) != 0) {
        OutputErrStr("No Audio Track (%s)\n", p->inpath[0]);
        return -1;
    }
    int32_t outRate = p->freq > 0 ? p->freq : static_cast<int32_t>(rate);
    int32_t outChannels = p->channels > 0 ? p->channels : static_cast<int32_t>(channels);
    int32_t outBits = p->bits > 0 ? p->bits : static_cast<int32_t>(bits);
    if (outBits == 4 || isM4A) outBits = 16;
    double start = 0;
    int32_t no = ConvStartEntry(p, secs.data(), inputs, &start);
    if (no < 0) return -1;
    if (no != 0) first.reset();
    if (!ConvPrepareOutput(p)) return -1;

    CSoundWriter writer;
    if (!writer.Open(isM4A != 0, p->outpath, outRate, outChannels, outBits, p->abitrate)) {
        writer.Close();
        OutputErrStr("Output File Open Error (%s)", p->outpath);
        return -1;
    }
    // -t counts in whole sample frames, so the file lasts what was asked.
    const int64_t frameBytes = static_cast<int64_t>(outChannels) * (outBits / 8);
    const int64_t limit = p->durationsec >= 0
                              ? static_cast<int64_t>(std::llround(p->durationsec * outRate)) * frameBytes
                              : -1;
    std::vector<uint8_t> block(kSoundBlock);
    int64_t written = 0;
    bool ok = true;
    CConvProgress progress;
    CConvStallWatch stall;
    ConvReader h;
    auto open = [&](int32_t i, double at) {
        // An input without sound reports its end at once and is passed over.
        // The first input's reader from the duration pass, still unused.
        h = OpenSoundReader(p->inpath[i], at, outRate, outChannels, outBits, kSoundBlock,
                            i == 0 ? std::move(first) : ConvReader{});
        if (!h) return false;
        stall.Progress();
        return true;
    };
    if (!open(no, start)) return -1;
    // Writes what the reader has ready: 1 written, 0 nothing ready, -1 the
    // writer failed. The last piece of an input comes as it is, not padded
    // to a block: the output is as long as the sound read.
    auto take = [&]() -> int32_t {
        const int32_t got = MOV_GetAudioUpTo(h.get(), block.data(), kSoundBlock);
        if (got <= 0) return 0;
        const int64_t len = limit < 0 ? got : std::min<int64_t>(got, limit - written);
        if (!writer.Write(block.data(), static_cast<int32_t>(len))) {
            OutputErrStr("Audio Write Error\n");
            return -1;
        }
        written += len;
        stall.Progress();
        return 1;
    };
    progress.Start();
    while (limit < 0 || written < limit) {
        uint8_t end = 0;
        MOV_GetDecodeStat(h.get(), nullptr, &end, nullptr, nullptr);
        if (end) {
            // A reader may report its end with a piece under a block left.
            int32_t r = 0;
            while ((limit < 0 || written < limit) && (r = take()) > 0) {
            }
            if (r < 0) {
                ok = false;
                break;
            }
            if (no == inputs - 1) break;
            if (!open(++no, 0)) {
                ok = false;
                break;
            }
            continue;
        }
        progress.Update(static_cast<double>(written) / (static_cast<double>(frameBytes) * outRate), planned);
        const int32_t r = writer.Ready() ? take() : 0;
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0 && stall.IdlePass()) {
            OutputErrStr("Decode Stalled (%s)\n", p->inpath[no]);
            ok = false;
            break;
        }
    }
    h.reset();
    if (!writer.Close() && ok) {
        OutputErrStr("Output File Write Error(%s)\n", p->outpath);
        ok = false;
    }
    if (!ok) return -1;
    progress.Finish();
    return 0;
}

}  // namespace

int32_t OutputSound(tagConvParam* p, int32_t isM4A)
{
    return ConvGuard([&] { return RunOutputSound(p, isM4A); });
}

}  // namespace zemconv
