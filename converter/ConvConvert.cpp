// Movie outputs (.zem, .avi, .mp4, .mov): the inputs' pictures joined one
// after the other and their sound likewise, from -ss for -t, re-timed to
// the output rate and written interleaved into one writer.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "AvfMovie.h"
#include "ConvConvertShared.h"
#include "ConvDrivers.h"
#include "MovFrontEnd.h"

namespace zemconv {

namespace {

bool InList(const int32_t* list, int32_t count, int32_t value)
{
    for (int32_t i = 0; i < count; ++i)
        if (list[i] == value) return true;
    return false;
}

double SafeSec(double sec) { return sec >= 0 && std::isfinite(sec) ? sec : 0.0; }

// Frame buffers of one picture file: the held picture, the one being
// taken, and the scaled picture when the file's size is not the output's.
struct PictureBuffers {
    ZeroBuf held;
    ZeroBuf next;
    ZeroBuf scaled;
    int32_t width = 0;
    int32_t height = 0;
    bool haveHeld = false;
    bool heldScaled = false;

    bool Make(int32_t w, int32_t h, int32_t outW, int32_t outH, bool scale)
    {
        width = w;
        height = h;
        haveHeld = false;
        heldScaled = false;
        const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
        scaled.Clear();
        if (!held.Make(bytes) || !next.Make(bytes)) return false;
        return !scale || scaled.Make(static_cast<size_t>(outW) * static_cast<size_t>(outH) * 4);
    }
};

// MakeFileMap that hands back, when asked, readers it opened: the first
// picture file's and the first sound file's (a file that gives both goes to
// the pictures; a handle decodes one stream). Each open of a movie probes
// its streams, which for H.264 decodes pictures: an input is opened once
// here, not once for each question.
int32_t MakeFileMapKeeping(tagConvParam* p, int32_t* pictureCount, char (*picturePaths)[kConvPathLen],
                           double* pictureSecs, int32_t* soundCount, char (*soundPaths)[kConvPathLen],
                           double* soundSecs, double* total, ConvReader* firstPicture, ConvReader* firstSound)
{
    *pictureCount = 0;
    *soundCount = 0;
    *total = 0;
    const int32_t inputs = std::min(p->innum, kConvMaxInputs);
    std::vector<ConvReader> opened(static_cast<size_t>(std::max(inputs, 0)));
    std::vector<int32_t> pictureInput, soundInput;
    // The reader of input i: the one opened before, or a new one (kept).
    auto reader = [&](int32_t i) -> tagMOVReadObj* {
        ConvReader& h = opened[static_cast<size_t>(i)];
        if (!h) h.reset(MOV_ReadOpen(p->inpath[i]));
        if (!h) OutputErrStr("Open Fail (%s)\n", p->inpath[i]);
        return h.get();
    };
    for (int32_t i = 0; i < inputs; ++i) {
        bool picture = false, sound = false;
        if (InList(p->vmap, std::min(p->vmapnum, kConvMaxMaps), i)) {
            picture = true;
        } else if (InList(p->amap, std::min(p->amapnum, kConvMaxMaps), i)) {
            sound = true;
        } else {
            tagMOVReadObj* h = reader(i);
            if (!h) return 0;
            uint32_t a = 0, b = 0, c = 0;
            double fps = 0;
            picture = MOV_GetVideoParam(h, &a, &b, &c, &fps) == 0;
            sound = MOV_GetAudioParam(h, &a, &b, &c) == 0;
        }
        if (picture) {
            std::copy_n(p->inpath[i], kConvPathLen, picturePaths[(*pictureCount)++]);
            pictureInput.push_back(i);
        }
        if (sound) {
            std::copy_n(p->inpath[i], kConvPathLen, soundPaths[(*soundCount)++]);
            soundInput.push_back(i);
        }
    }
    for (int32_t i = 0; i < *pictureCount; ++i) {
        tagMOVReadObj* h = reader(pictureInput[static_cast<size_t>(i)]);
        if (!h) return 0;
        uint32_t codec = 0, w = 0, hh = 0;
        double fps = 0;
        if (MOV_GetVideoParam(h, &codec, &w, &hh, &fps) != 0 || !ConvPictureSizeOk(w, hh)) {
            OutputErrStr("No Video Track(%s)\n", picturePaths[i]);
            return 0;
        }
        pictureSecs[i] = SafeSec(MOV_GetAllSec(h));
        *total += pictureSecs[i];
    }
    for (int32_t i = 0; i < *soundCount; ++i) {
        tagMOVReadObj* h = reader(soundInput[static_cast<size_t>(i)]);
        if (!h) return 0;
        uint32_t rate = 0, ch = 0, bits = 0;
        if (MOV_GetAudioParam(h, &rate, &ch, &bits) != 0) {
            OutputErrStr("No Audio Track(%s)\n", soundPaths[i]);
            return 0;
        }
        soundSecs[i] = SafeSec(MOV_GetAllSec(h));
    }
    if (firstPicture && !pictureInput.empty()) *firstPicture = std::move(opened[static_cast<size_t>(pictureInput[0])]);
    if (firstSound && !soundInput.empty()) *firstSound = std::move(opened[static_cast<size_t>(soundInput[0])]);
    return 1;
}

}  // namespace

int32_t MakeFileMap(tagConvParam* p, int32_t* pictureCount, char (*picturePaths)[kConvPathLen], double* pictureSecs,
                    int32_t* soundCount, char (*soundPaths)[kConvPathLen], double* soundSecs, double* total)
{
    return MakeFileMapKeeping(p, pictureCount, picturePaths, pictureSecs, soundCount, soundPaths, soundSecs, total,
                              nullptr, nullptr);
}

namespace {

// One conversion from the settled record to the finished file.
class CConverter {
public:
    explicit CConverter(tagConvParam* p) : m_p(p) {}
    int32_t Run();

private:
    tagConvParam* m_p;
    std::unique_ptr<tagConvFileList> m_pictures = std::make_unique<tagConvFileList>();
    std::unique_ptr<tagConvFileList> m_sounds = std::make_unique<tagConvFileList>();
    tagMOVWriteObj* m_writer = nullptr;
    ConvReader m_picture;
    ConvReader m_sound;
    // Readers of the first picture and sound files, opened while settling
    // the conversion and decoded from when it starts with them.
    ConvReader m_keptPicture;
    ConvReader m_keptSound;
    int32_t m_pictureNo = 0;
    int32_t m_soundNo = 0;
    int32_t m_mode = 0;
    int32_t m_outWidth = 0;
    int32_t m_outHeight = 0;
    bool m_aspectGiven = false;
    // An odd source size made even for H.264: the last column or row is left
    // out (as the recorder does), not scaled away.
    bool m_cropToEven = false;
    int32_t m_rate = 0, m_channels = 0, m_bits = 0;
    uint32_t m_block = 1024;
    PictureBuffers m_buf;
    CConvPictureClock m_clock;
    CConvProgress m_progress;

    int32_t Prepare();
    int32_t OpenPicture(int32_t no, double start, double offset);
    int32_t OpenSound(int32_t no, double start);
    int32_t Loop();
    // Writes the held picture n times; false after "Video Write Error".
    bool WriteHeld(int64_t n, CConvRetimer& retimer);
};

int32_t CConverter::OpenPicture(int32_t no, double start, double offset)
{
    const char* path = m_pictures->path[no];
    if (no == 0 && m_keptPicture)
        m_picture = std::move(m_keptPicture);
    else
        m_picture.reset(MOV_ReadOpen(path));
    if (!m_picture) {
        OutputErrStr("Open Fail (%s)\n", path);
        return 0;
    }
    uint32_t codec = 0, w = 0, h = 0;
    double fps = 0;
    if (MOV_GetVideoParam(m_picture.get(), &codec, &w, &h, &fps) != 0 || !ConvPictureSizeOk(w, h)) {
        OutputErrStr("No Video Track(%s)\n", path);
        return 0;
    }
    const int32_t width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    const bool scale = width != m_outWidth || height != m_outHeight || m_aspectGiven;
    if (!m_buf.Make(width, height, m_outWidth, m_outHeight, scale)) {
        OutputErrStr("Out Of Memory (%s)\n", path);
        return 0;
    }
    m_pictureNo = no;
    m_clock.Begin(MOV_GetReadKind(m_picture.get()), fps, start, offset, m_pictures->sec[no]);
    MOV_ReadSeek(m_picture.get(), start);
    if (!MOV_StartDecode(m_picture.get(), 0, 0, 0, 0, m_mode)) {
        OutputErrStr("Decode Start Error (%s)\n", path);
        return 0;
    }
    return 1;
}

int32_t CConverter::OpenSound(int32_t no, double start)
{
    const char* path = m_sounds->path[no];
    if (no == 0 && m_keptSound)
        m_sound = std::move(m_keptSound);
    else
        m_sound.reset(MOV_ReadOpen(path));
    if (!m_sound) {
        OutputErrStr("Open Fail (%s)\n", path);
        return 0;
    }
    m_soundNo = no;
    MOV_ReadSeek(m_sound.get(), start);
    if (!MOV_StartDecode(m_sound.get(), m_rate, m_channels, m_bits, static_cast<int32_t>(m_block), 255)) {
        OutputErrStr("Decode Start Error (%s)\n", path);
        return 0;
    }
    return 1;
}

int32_t CConverter::Prepare()
{
    tagConvParam* p = m_p;
    if (p->vcodec == 253) {
        // Only the ZEM writer appends chunks as they stand.
        OutputErrStr("Copy Codec Needs ZEM Output (%s)\n", p->outpath);
        return 0;
    }
    if (p->aspect == 0) {
        OutputErrStr("Illegal -aspect value\n");
        return 0;
    }
    m_aspectGiven = p->aspect > 0;
    double total = 0;
    if (!MakeFileMapKeeping(p, &m_pictures->num, m_pictures->path, m_pictures->sec, &m_sounds->num, m_sounds->path,
                            m_sounds->sec, &total, &m_keptPicture, &m_keptSound))
        return 0;
    if (m_pictures->num == 0) {
        OutputErrStr("No File Have Video Track\n");
        return 0;
    }
    uint32_t codec = 0, w = 0, h = 0;
    double inFps = 0;
    {
        if (!m_keptPicture) m_keptPicture.reset(MOV_ReadOpen(m_pictures->path[0]));
        if (!m_keptPicture) {
            OutputErrStr("Open Failed (%s)\n", m_pictures->path[0]);
            return 0;
        }
        if (MOV_GetVideoParam(m_keptPicture.get(), &codec, &w, &h, &inFps) != 0) {
            OutputErrStr("No Video Track(%s)\n", p->inpath[0]);
            return 0;
        }
    }
    bool sound = false;
    if (!p->noaudio && m_sounds->num > 0) {
        if (!m_keptSound) m_keptSound.reset(MOV_ReadOpen(m_sounds->path[0]));
        if (!m_keptSound) {
            OutputErrStr("Open Failed (%s)\n", m_sounds->path[0]);
            return 0;
        }
        uint32_t r = 0, c = 0, b = 0;
        if (MOV_GetAudioParam(m_keptSound.get(), &r, &c, &b) == 0) {
            sound = true;
            m_rate = p->freq;
            m_channels = p->channels;
            m_bits = p->bits;
        }
    }
    // The source's rate, as the whole or NTSC fraction it stands for when it
    // does (a ZEM file's 30 fps reads back as 30.00003): -t then cuts on the
    // frame it names and an MP4 states the fraction.
    int32_t num = 0, den = 1;
    const double sourceFps = AVF_NominalFrameRate(inFps, &num, &den) ? static_cast<double>(num) / den : inFps;
    const double fps = p->fps > 0 ? p->fps : sourceFps;
    if (!MOV_WriteFpsOk(static_cast<uint32_t>(p->vcodec), fps)) {
        OutputErrStr("Illegal -r value\n");
        return 0;
    }
    if (!ConvOutputSize(p, static_cast<int32_t>(w), static_cast<int32_t>(h), &m_outWidth, &m_outHeight)) return 0;
    if (p->vcodec == 255 && ((m_outWidth | m_outHeight) & 1) != 0) {
        // H.264 takes even sizes only: an odd side loses its last column or
        // row, and the user is told.
        const int32_t evenWidth = std::max(2, m_outWidth & ~1), evenHeight = std::max(2, m_outHeight & ~1);
        OutputErrStr("Output Size %dx%d Made Even: %dx%d (H.264 Takes Even Sizes)\n", m_outWidth, m_outHeight,
                     evenWidth, evenHeight);
        m_cropToEven = p->width < 0 && !m_aspectGiven;
        m_outWidth = evenWidth;
        m_outHeight = evenHeight;
    }
    // Both starting points are settled before anything is written, so that
    // a start past the end leaves no output behind.
    double pictureStart = 0, soundStart = 0;
    const int32_t pictureNo = ConvStartEntry(p, m_pictures->sec, m_pictures->num, &pictureStart);
    if (pictureNo < 0) return 0;
    int32_t soundNo = 0;
    if (sound) {
        // Sound that ends before the start point leaves pictures without
        // sound, as sound that ends before the pictures does.
        soundNo = ConvStartEntry(p, m_sounds->sec, m_sounds->num, &soundStart, false);
        if (soundNo < 0) sound = false;
    }
    if (!ConvPrepareOutput(p)) return 0;

    m_writer = MOV_WriteOpen(static_cast<uint32_t>(p->vcodec), p->outpath, static_cast<uint32_t>(m_outWidth),
                             static_cast<uint32_t>(m_outHeight), p->quality, p->bitrate, p->keyint, sound ? m_rate : 0,
                             sound ? m_channels : 0, sound ? m_bits : 0, p->abitrate, fps);
    if (!m_writer) {
        OutputErrStr("Open Failed (%s)\n", p->outpath);
        return 0;
    }
    m_rate = m_channels = m_bits = 0;
    if (sound) {
        uint32_t r = 0, c = 0, b = 0, block = 0;
        sound = MOV_GetEncAudioParam(m_writer, &r, &c, &b, &block) != 0 && block > 0;
        if (sound) {
            m_rate = static_cast<int32_t>(r);
            m_channels = static_cast<int32_t>(c);
            m_bits = static_cast<int32_t>(b);
            m_block = block;
        }
    }
    const bool scale = static_cast<int32_t>(w) != m_outWidth || static_cast<int32_t>(h) != m_outHeight || m_aspectGiven;
    const int32_t out = p->vcodec;
    // The 4:2:0 plane layouts hand over whole 2x2 blocks only, so a picture
    // with an odd side goes through RGB32, whose conversion codes the last
    // column and row too.
    const bool oddSide = ((w | h) & 1) != 0;
    if (codec == 254 || m_pictures->num > 1 || (IsZEMRGB(static_cast<int32_t>(codec)) && IsZEMRGB(out)) || scale ||
        oddSide)
        m_mode = 0;
    else if (IsZEM(static_cast<int32_t>(codec)) && IsZEM(out))
        m_mode = 1;
    else
        m_mode = 3;
    if (!MOV_StartEncode(m_writer, m_mode)) {
        OutputErrStr("Open Failed (%s)\n", p->outpath);
        return 0;
    }
    if (!OpenPicture(pictureNo, pictureStart, 0)) return 0;
    if (sound && !OpenSound(soundNo, soundStart)) return 0;
    // Readers a later start point or no sound left unused.
    m_keptPicture.reset();
    m_keptSound.reset();
    return 1;
}

bool CConverter::WriteHeld(int64_t n, CConvRetimer& retimer)
{
    for (int64_t i = 0; i < n; ++i) {
        void* px = m_buf.held.data();
        if (!m_buf.scaled.empty()) {
            if (!m_buf.heldScaled && m_cropToEven && m_buf.width >= m_outWidth && m_buf.height >= m_outHeight &&
                m_buf.width - m_outWidth <= 1 && m_buf.height - m_outHeight <= 1) {
                for (int32_t y = 0; y < m_outHeight; ++y)
                    std::memcpy(m_buf.scaled.data() + static_cast<size_t>(y) * static_cast<size_t>(m_outWidth) * 4,
                                m_buf.held.data() + static_cast<size_t>(y) * static_cast<size_t>(m_buf.width) * 4,
                                static_cast<size_t>(m_outWidth) * 4);
            } else if (!m_buf.heldScaled) {
                StretchImage(m_buf.held.data(), m_buf.width, m_buf.height, m_buf.scaled.data(), m_outWidth, m_outHeight,
                             m_p->aspect);
            }
            m_buf.heldScaled = true;
            px = m_buf.scaled.data();
        }
        if (!MOV_WriteVideo(m_writer, px)) {
            OutputErrStr("Video Write Error\n");
            return false;
        }
        retimer.Wrote();
    }
    return true;
}

int32_t CConverter::Loop()
{
    const double fps = [&] {
        uint32_t c = 0, w = 0, h = 0;
        double f = 0;
        MOV_GetEncVideoParam(m_writer, &c, &w, &h, &f);
        return f;
    }();
    double total = 0;
    for (int32_t i = 0; i < m_pictures->num; ++i) total += m_pictures->sec[i];
    const double planned = ConvPlannedSec(m_p, total);
    CConvRetimer retimer(fps, m_p->durationsec);
    const double bytesPerSec = static_cast<double>(m_rate) * m_channels * (m_bits == 4 ? 16 : std::max(m_bits, 8)) /
                               8.0;
    std::vector<uint8_t> block(m_block);
    int64_t soundBytes = 0;
    bool soundDone = !m_sound;
    // The platform writer takes the last piece of a sound file as it is, so
    // an MP4's sound ends where its source's does; the ZEM writer codes whole
    // blocks, the last one padded.
    const bool exactTail = m_p->vcodec == 255;
    // There -t cuts the sound to the sample, as in the sound outputs.
    const int64_t soundLimit = exactTail && m_p->durationsec >= 0 && m_rate > 0
                                   ? static_cast<int64_t>(std::llround(m_p->durationsec * m_rate)) * m_channels *
                                         (std::max(m_bits, 8) / 8)
                                   : -1;
    // Bytes of sound written (0: none ready), -1 when the writer failed.
    auto takeSound = [&]() -> int32_t {
        const auto len = static_cast<int32_t>(block.size());
        int32_t got = exactTail ? MOV_GetAudioUpTo(m_sound.get(), block.data(), len)
                                : (MOV_GetAudio(m_sound.get(), block.data(), len) ? len : 0);
        if (soundLimit >= 0) {
            got = static_cast<int32_t>(std::min<int64_t>(got, soundLimit - soundBytes));
            if (soundBytes + std::max(got, 0) >= soundLimit) soundDone = true;
        }
        if (got <= 0) return 0;
        if (!MOV_WriteAudio(m_writer, block.data(), got)) {
            OutputErrStr("Audio Write Error\n");
            return -1;
        }
        soundBytes += got;
        return got;
    };
    m_progress.Start();
    CConvStallWatch stall;

    bool picturesDone = false;
    for (;;) {
        bool took = false;
        uint8_t end = 0;
        if (!picturesDone && retimer.LimitReached()) {
            m_picture.reset();
            picturesDone = true;
        }
        if (!picturesDone) {
            MOV_GetDecodeStat(m_picture.get(), &end, nullptr, nullptr, nullptr);
            if (end) {
                // Each picture keeps its place up to the end of its file.
                const double fileEnd = m_clock.End();
                if (m_buf.haveHeld && !WriteHeld(retimer.DueBefore(fileEnd), retimer)) return 0;
                m_picture.reset();
                if (m_pictureNo == m_pictures->num - 1) {
                    picturesDone = true;
                } else {
                    if (!OpenPicture(m_pictureNo + 1, 0, fileEnd)) return 0;
                    stall.Progress();
                    continue;
                }
            }
        }
        if (!soundDone) {
            MOV_GetDecodeStat(m_sound.get(), nullptr, &end, nullptr, nullptr);
            if (end) {
                // A reader may report its end with a piece under a block left.
                int32_t r = 0;
                while (exactTail && (r = takeSound()) > 0) {
                }
                if (r < 0) return 0;
                m_sound.reset();
                if (m_soundNo == m_sounds->num - 1)
                    soundDone = true;
                else if (!OpenSound(m_soundNo + 1, 0))
                    return 0;
                stall.Progress();
            }
        }
        const double vPos = retimer.OutSec();
        const double aPos = bytesPerSec > 0 ? static_cast<double>(soundBytes) / bytesPerSec : 0.0;
        // After the last picture the sound is brought level with it.
        if (picturesDone && (soundDone || aPos >= vPos)) break;
        m_progress.Update(vPos, planned);
        const char* waiting = m_pictures->path[m_pictureNo];
        if (!soundDone && (picturesDone || vPos >= aPos)) {
            waiting = m_sounds->path[m_soundNo];
            const int32_t r = MOV_WriteAudioReady(m_writer) ? takeSound() : 0;
            if (r < 0) return 0;
            took = r > 0;
        }
        if (!picturesDone && (soundDone || aPos >= vPos)) {
            if (MOV_WriteVideoReady(m_writer) && MOV_GetVideo(m_picture.get(), m_buf.next.data())) {
                double t = 0;
                MOV_GetDecodeStat(m_picture.get(), nullptr, nullptr, &t, nullptr);
                const double start = m_clock.Took(t);
                if (m_buf.haveHeld && !WriteHeld(retimer.DueBefore(start), retimer)) return 0;
                swap(m_buf.held, m_buf.next);
                m_buf.haveHeld = true;
                m_buf.heldScaled = false;
                took = true;
            }
        }
        if (took) {
            stall.Progress();
        } else if (stall.IdlePass()) {
            OutputErrStr("Decode Stalled (%s)\n", waiting);
            return 0;
        }
    }
    return 1;
}

int32_t CConverter::Run()
{
    int32_t ok = Prepare();
    if (ok) ok = Loop();
    m_picture.reset();
    m_sound.reset();
    if (m_writer && !MOV_WriteClose(m_writer) && ok) {
        OutputErrStr("Output File Write Error(%s)\n", m_p->outpath);
        ok = 0;
    }
    m_writer = nullptr;
    if (!ok) return -1;
    m_progress.Finish();
    return 0;
}

}  // namespace

int32_t Convert(tagConvParam* param)
{
    return ConvGuard([&] { return CConverter(param).Run(); });
}

}  // namespace zemconv
