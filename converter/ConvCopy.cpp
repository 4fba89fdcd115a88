// ZEM stream copy: the inputs' compressed picture chunks appended to a new
// ZEM file as they stand, found through the inputs' indexes. Only the
// pictures from the start point up to the next key frame are decoded and
// encoded again, because the copy must begin with a key frame. Sound is
// decoded and encoded again in the output's sound format.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ConvConvertShared.h"
#include "ConvDrivers.h"
#include "MovFrontEnd.h"
#include "ZemFrontEnd.h"

namespace zemconv {

namespace {

struct ZemReaderClose {
    void operator()(tagZEMReadObj* h) const { ZEM_ReadClose(h); }
};
using ZemReader = std::unique_ptr<tagZEMReadObj, ZemReaderClose>;

struct ZemWriterClose {
    void operator()(tagZEMWriteObj* h) const { ZEM_WriteClose(h); }
};

// A chunk larger than this is taken as a damaged index.
constexpr uint32_t kMaxChunk = 1u << 30;

// Re-encoding of the pictures before the first key frame.
constexpr int32_t kCopyQuality = 90;
constexpr int32_t kCopyKeyInterval = 30;
// Coding threads of the output: only the pictures before the first key
// frame are coded, so more threads would only hold more buffers.
constexpr int32_t kCopyWriters = 2;

struct PictureFormat {
    uint32_t codec = 0, width = 0, height = 0;
    double fps = 0;
};

bool SameFormat(const PictureFormat& a, const PictureFormat& b)
{
    return a.codec == b.codec && a.width == b.width && a.height == b.height && std::fabs(a.fps - b.fps) < 1e-6;
}

}  // namespace

namespace {

int32_t RunZEMCopy(tagConvParam* p)
{
    auto pictures = std::make_unique<tagConvFileList>();
    auto sounds = std::make_unique<tagConvFileList>();
    double total = 0;
    if (!MakeFileMap(p, &pictures->num, pictures->path, pictures->sec, &sounds->num, sounds->path, sounds->sec, &total))
        return -1;
    if (pictures->num == 0) {
        OutputErrStr("No File Have Video Track\n");
        return -1;
    }
    const double planned = ConvPlannedSec(p, total);
    // Every picture input must be a ZEM file of the first one's codec, size
    // and rate, or the chunks would not make one stream.
    PictureFormat format;
    // The first input's reader is kept for the copy when it starts there
    // (the usual case): an open reads the whole index and starts decoders.
    ZemReader firstPicture;
    for (int32_t i = 0; i < pictures->num; ++i) {
        ZemReader h(ZEM_ReadOpen(pictures->path[i]));
        if (!h) {
            // A movie the other readers take (an MP4) has no ZEM chunks to
            // copy: it differs in codec from what a copy needs.
            const ConvReader other(MOV_ReadOpen(pictures->path[i]));
            OutputErrStr(other ? "Copy Needs Same Codec, Size And FPS (%s)\n" : "Open Failed (%s)\n",
                         pictures->path[i]);
            return -1;
        }
        PictureFormat f;
        if (ZEM_GetVideoParam(h.get(), &f.codec, &f.width, &f.height, &f.fps) != 0 || !(f.fps > 0) ||
            !ConvPictureSizeOk(f.width, f.height)) {
            OutputErrStr("No Video Track(%s)\n", i == 0 ? p->inpath[0] : pictures->path[i]);
            return -1;
        }
        if (i == 0) {
            format = f;
            firstPicture = std::move(h);
        } else if (!SameFormat(format, f)) {
            OutputErrStr("Copy Needs Same Codec, Size And FPS (%s)\n", pictures->path[i]);
            return -1;
        }
    }
    bool copySound = false;
    if (sounds->num > 0) {
        ConvReader first(MOV_ReadOpen(sounds->path[0]));
        if (!first) {
            OutputErrStr("Open Failed (%s)\n", sounds->path[0]);
            return -1;
        }
        uint32_t r = 0, c = 0, b = 0;
        copySound = MOV_GetAudioParam(first.get(), &r, &c, &b) == 0 && !p->noaudio;
    }
    if ((p->width >= 0 && p->height >= 0) &&
        (static_cast<uint32_t>(p->width) != format.width || static_cast<uint32_t>(p->height) != format.height)) {
        // Copied chunks keep their size.
        OutputErrStr("Copy Can't Change Size (%dx%d)\n", p->width, p->height);
        return -1;
    }
    const double fps = p->fps > 0 ? p->fps : format.fps;
    if (!MOV_WriteFpsOk(format.codec, fps)) {
        OutputErrStr("Illegal -r value\n");
        return -1;
    }
    double pictureStart = 0, soundStart = 0;
    int32_t pictureNo = ConvStartEntry(p, pictures->sec, pictures->num, &pictureStart);
    if (pictureNo < 0) return -1;
    int32_t soundNo = 0;
    // Sound that ends before the start point leaves the copy without sound.
    if (copySound && (soundNo = ConvStartEntry(p, sounds->sec, sounds->num, &soundStart, false)) < 0) copySound = false;
    if (!ConvPrepareOutput(p)) return -1;

    // The output always has a sound stream, even when nothing is copied.
    const int32_t rate = p->freq > 0 ? p->freq : 44100;
    const int32_t channels = p->channels > 0 ? p->channels : 2;
    const int32_t bits = p->bits > 0 ? p->bits : 4;
    std::unique_ptr<tagZEMWriteObj, ZemWriterClose> writer(ZEM_WriteOpen(
        p->outpath, static_cast<int32_t>(format.width), static_cast<int32_t>(format.height),
        static_cast<int32_t>(format.codec), kCopyQuality, kCopyKeyInterval, rate, channels, bits, fps, kCopyWriters));
    if (!writer) {
        OutputErrStr("Open Failed (%s)\n", p->outpath);
        return -1;
    }
    const int32_t block = copySound ? ZEM_GetAudioBlockLen(writer.get()) : 1024;
    ZEM_StartEncode(writer.get(), 4);
    const int32_t pcmBits = bits == 8 ? 8 : 16;
    const double bytesPerSec = static_cast<double>(rate) * channels * pcmBits / 8.0;

    ZemReader picture(pictureNo == 0 ? firstPicture.release() : ZEM_ReadOpen(pictures->path[pictureNo]));
    firstPicture.reset();
    if (!picture) {
        OutputErrStr("Open Fail (%s)\n", pictures->path[pictureNo]);
        return -1;
    }
    ZEM_SetOutputMode(picture.get(), 0);
    ZEM_ReadSeek(picture.get(), pictureStart);
    int32_t pos = std::max(ZEM_GetVideoFramePos(picture.get()), 0);
    int32_t num = ZEM_GetVideoFrameNum(picture.get());

    ConvReader sound;
    CConvStallWatch stall;
    auto openSound = [&](int32_t i, double at) {
        sound = OpenSoundReader(sounds->path[i], at, rate, channels, pcmBits, block);
        if (!sound) return false;
        stall.Progress();
        return true;
    };
    if (copySound && !openSound(soundNo, soundStart)) return -1;

    CConvProgress progress;
    progress.Start();
    // Output time of chunk 0 of the current file; chunk k starts at
    // base + k / fps, counted exactly rather than summed. The first chunk
    // copied starts the output, so -t is the output's own length.
    double base = -pos / format.fps;
    const double limitFrames = p->durationsec >= 0 ? p->durationsec * format.fps - 1e-3 : -1;
    // Every use writes the bytes it reads: no need to clear it first.
    size_t bufferSize = static_cast<size_t>(format.width) * format.height * 8;
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
    std::vector<uint8_t> pcm(static_cast<size_t>(block));
    int64_t soundBytes = 0;
    bool firstKey = true;
    bool soundDone = !sound;
    bool ok = true;
    for (;;) {
        if (pos >= num) {
            picture.reset();
            if (pictureNo == pictures->num - 1) break;
            base += num / format.fps;
            picture.reset(ZEM_ReadOpen(pictures->path[++pictureNo]));
            if (!picture) {
                OutputErrStr("Open Fail (%s)\n", pictures->path[pictureNo]);
                ok = false;
                break;
            }
            ZEM_SetOutputMode(picture.get(), 0);
            pos = 0;
            num = ZEM_GetVideoFrameNum(picture.get());
            continue;
        }
        const double v = base + pos / format.fps;
        if (limitFrames >= 0 && v * format.fps >= limitFrames) break;
        if (!soundDone) {
            uint8_t end = 0;
            MOV_GetDecodeStat(sound.get(), nullptr, &end, nullptr, nullptr);
            if (end) {
                sound.reset();
                if (soundNo == sounds->num - 1) {
                    soundDone = true;
                } else if (!openSound(++soundNo, 0)) {
                    ok = false;
                    break;
                }
            }
        }
        const double aPos = static_cast<double>(soundBytes) / bytesPerSec;
        progress.Update(v, planned);
        bool wrote = false;
        if (!soundDone && !(v < aPos) && MOV_GetAudio(sound.get(), pcm.data(), block)) {
            ZEM_WriteAudio(writer.get(), pcm.data(), block);
            soundBytes += block;
            wrote = true;
        }
        if (soundDone || aPos >= v) {
            int64_t at = 0;
            uint32_t word = 0;
            if (!ZEM_GetDataIndex(picture.get(), 0, pos, &at, &word)) {
                OutputErrStr("Can't Get Video (%s)\n", pictures->path[pictureNo]);
                ok = false;
                break;
            }
            const uint32_t size = word & 0x7fffffffu;
            const bool key = (word & 0x80000000u) == 0;
            if (firstKey && !key) {
                ZEM_SeekDirect(picture.get(), 0, pos);
                if (!ZEM_GetVideoDirect(picture.get(), buffer.get())) {
                    OutputErrStr("Can't Get Video (%s)\n", pictures->path[pictureNo]);
                    ok = false;
                    break;
                }
                ZEM_WriteVideo(writer.get(), buffer.get());
            } else {
                if (size > kMaxChunk) {
                    OutputErrStr("Can't Get Video (%s)\n", pictures->path[pictureNo]);
                    ok = false;
                    break;
                }
                if (size > bufferSize) {
                    buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
                    bufferSize = size;
                }
                if (size > 0 && !ZEM_GetFileData(picture.get(), at, size, buffer.get())) {
                    OutputErrStr("Can't Get Video (%s)\n", pictures->path[pictureNo]);
                    ok = false;
                    break;
                }
                firstKey = false;
                if (!ZEM_WriteStream(writer.get(), 0, key ? 1 : 0, size, buffer.get())) {
                    OutputErrStr("Video Write Error\n");
                    ok = false;
                    break;
                }
            }
            ++pos;
            wrote = true;
        }
        if (wrote) {
            stall.Progress();
        } else if (stall.IdlePass()) {
            // Only the sound can keep the copy waiting.
            OutputErrStr("Decode Stalled (%s)\n", sounds->path[soundNo]);
            ok = false;
            break;
        }
    }
    picture.reset();
    sound.reset();
    if (!ZEM_WriteClose(writer.release()) && ok) {
        OutputErrStr("Output File Write Error(%s)\n", p->outpath);
        ok = false;
    }
    if (!ok) return -1;
    progress.Finish();
    return 0;
}

}  // namespace

int32_t ZEMCopy(tagConvParam* p)
{
    return ConvGuard([&] { return RunZEMCopy(p); });
}

}  // namespace zemconv
