// Platform movie reader: FFmpeg demuxers and decoders behind the AVF_ verbs.
//
// Each decoded track gets a demuxer of its own (the other streams
// discarded), so pictures and sound are read independently like two track
// outputs: the two read-ahead bounds never force packets of one stream to
// pile up while the other is waited for, however the file is interleaved.

#include "AvfInternal.h"
#include "AvfMovie.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Que.h"
#include "RingBuf.h"
#include "ThreadJoin.h"
#include "winport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

int32_t g_RotationMode = 0;

namespace {

constexpr int32_t kRingBytes = 192000;
constexpr int32_t kFramesAhead = 2;
// Pictures on demand are the decoder's own buffers, not 8 MB records: more
// of them wait, so the decoder's threads keep busy while the caller works
// on one.
constexpr int32_t kOnDemandAhead = 6;
// A piece written to the ring at once; well under its capacity.
constexpr int32_t kRingPiece = 32768;
// Sound decoded before a seek's time to bring the decoder to its state there.
constexpr double kSoundPrerollSec = 0.1;
// Colour conversion threads: one for each this many pixels of the picture,
// at most kConvertThreads (a 1080p picture gets two, a 4K one four).
constexpr int64_t kPixelsPerConvertThread = 1000000;
constexpr int64_t kConvertThreads = 4;
// Larger pictures are not decoded (a header can claim any size).
constexpr int32_t kMaxSide = 16384;

// Container formats the reader takes (FFmpeg demuxer names). Everything
// else FFmpeg would open (GIF, AVI, stills, text, raw streams) is refused.
constexpr const char* kAllowedFormats[] = {
    "mov,mp4,m4a,3gp,3g2,mj2", "mp3", "wav", "w64", "aiff", "caf", "flac", "aac", "ac3", "eac3", "amr",
};

// The same list as FFmpeg's demuxer whitelist: formats outside it are
// refused before their header is read (a playlist never opens its entries).
constexpr const char* kFormatWhitelist = "mov,mp3,wav,w64,aiff,caf,flac,aac,ac3,eac3,amr";

bool IsAllowedFormat(const AVInputFormat* f)
{
    if (!f || !f->name) return false;
    for (const char* name : kAllowedFormats)
        if (std::strcmp(f->name, name) == 0) return true;
    return false;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
// What a picture converter is made for.
struct SwsKey {
    int srcW = 0, srcH = 0;
    AVPixelFormat srcFmt = AV_PIX_FMT_NONE;
    int dstW = 0, dstH = 0;
    AVPixelFormat dstFmt = AV_PIX_FMT_NONE;
    bool operator==(const SwsKey&) const = default;
};

struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

FormatPtr OpenFormat(const char* path, std::string& error)
{
    // FFmpeg opens a FIFO for reading and waits there for a writer for
    // ever; devices and sockets are no movies either.
    struct stat st;
    if (::stat(path, &st) != 0) {
        error = avf::FfmpegError("cannot open", AVERROR(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        error = "out of memory";
        return nullptr;
    }
    AVDictionary* opts = avf::FileOnlyOptions();
    av_dict_set(&opts, "format_whitelist", kFormatWhitelist, 0);
    const int err = avformat_open_input(&raw, avf::FileUrl(path).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        // On failure FFmpeg has freed the context.
        error = err == AVERROR(EINVAL) ? "not a movie or sound format of this reader"
                                       : avf::FfmpegError("cannot open", err);
        return nullptr;
    }
    return FormatPtr(raw);
}

// The decoded frame record kept in the queue; pixels follow the header.
// With pictures on demand it holds the decoder's picture instead (bytes 0).
struct AvfFrame {
    int32_t width;
    int32_t height;
    double seconds;
    int64_t bytes;
    uint8_t* pixels;
    AVFrame* decoded;  // NULL until the record first carries a picture on demand
};

// One stream read through a demuxer of its own.
struct Track {
    FormatPtr fmt;
    CodecPtr dec;
    PacketPtr pkt;
    FramePtr frame;
    int index = -1;
    AVRational timeBase{1, 1};
    int64_t originTs = 0;    // stream time that counts as 0 s
    double endSeconds = -1;  // end of the track's edited time; < 0 unknown
    bool flushed = false;
    bool ended = false;
    double nextSeconds = 0;  // for frames without a time stamp
    double openedAt = 0;     // the reader's seek time when the track was opened
    // Single pictures (avf::DecodePictureAt): where the decoder stands, so a
    // later picture can be reached by decoding on instead of from a key frame.
    double lastStart = -1;  // latest time of a picture out of the decoder; < 0 none yet
    double lastEnd = -1;    // latest end of such a picture
    // Packets whose picture ends at or before this time (seconds; 0 none)
    // are only decoded when other pictures refer to them.
    double skipBefore = 0;

    // Stream time of a media time in seconds (the seek's unit), rounded
    // down: rounded to the nearest, a time just before a picture's start
    // (10 us before it at 1/12800) became that start, and a backward seek
    // in a stream of key frames only then began after the picture on screen.
    int64_t StreamTs(double seconds) const
    {
        return originTs +
               av_rescale_q_rnd(static_cast<int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, timeBase, AV_ROUND_DOWN);
    }

    // A picture that ends before skipBefore is dropped after decoding
    // anyway; when nothing refers to it, the decoder need not make it.
    // Only packets with a time stamp qualify, timed as the picture's own
    // time and duration are (DecodePicture's drop test).
    bool Skippable(const AVPacket* p, double frameSec) const
    {
        if (skipBefore <= 0 || p->pts == AV_NOPTS_VALUE) return false;
        const double dur = p->duration > 0 ? p->duration * av_q2d(timeBase) : frameSec;
        // In doubles: a damaged file's time stamps may be anything.
        const double sec = (static_cast<double>(p->pts) - static_cast<double>(originTs)) * av_q2d(timeBase);
        return sec + dur <= skipBefore;
    }

    // 1 with a frame in `frame`, 0 at the end (or on any failure).
    // frameSec: the nominal picture duration (Skippable).
    int Next(double frameSec = 0)
    {
        bool pending = false;  // pkt holds a packet the decoder has not taken
        while (!ended) {
            int err = avcodec_receive_frame(dec.get(), frame.get());
            if (err >= 0) return 1;
            if (err != AVERROR(EAGAIN) || flushed) break;
            if (!pending) {
                err = av_read_frame(fmt.get(), pkt.get());
                if (err < 0) {
                    flushed = true;
                    avcodec_send_packet(dec.get(), nullptr);
                    continue;
                }
                if (pkt->stream_index != index) {
                    av_packet_unref(pkt.get());
                    continue;
                }
                dec->skip_frame = Skippable(pkt.get(), frameSec) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            }
            err = avcodec_send_packet(dec.get(), pkt.get());
            if (err == AVERROR(EAGAIN) && !pending) {
                pending = true;  // taken after the frames waiting are out
                continue;
            }
            pending = false;
            av_packet_unref(pkt.get());
            // A damaged packet is skipped, as decoders do; only a decoder
            // that refuses input for good ends the stream.
            if (err < 0 && err != AVERROR_INVALIDDATA) break;
        }
        ended = true;
        return 0;
    }

    // Media time of the frame in `frame`, relative to the file's start.
    double FrameSeconds(double durationSec)
    {
        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame->pts;
        double s = nextSeconds;
        if (ts != AV_NOPTS_VALUE) s = static_cast<double>(ts - originTs) * av_q2d(timeBase);
        nextSeconds = s + durationSec;
        return s;
    }
};

}  // namespace

namespace avf {

// What AVF_ReadOpen learns of the file; fixed from then on, so a second
// reader of the same tracks (CloneReader) starts from a copy.
struct ReaderFacts {
    std::string path;
    double duration = 0;
    int32_t videoCount = 0;
    int32_t audioCount = 0;
    int videoIndex = -1;
    int audioIndex = -1;
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    int32_t natWidth = 0;
    int32_t natHeight = 0;
    double fps = 0;
    int32_t rotation = 0;
    int32_t rate = 0;
    int32_t outChannels = 0;
    int32_t srcChannels = 0;
    int32_t srcBits = 0;
    int64_t originUs = 0;  // start of the file in AV_TIME_BASE units
};

}  // namespace avf

struct tagAVFReadObj : avf::ReaderFacts {
    double seekSec = 0;

    // Settled by AVF_StartDecode (or avf::OpenDecoders).
    int32_t outputMode = 0;
    int32_t decRate = 0;
    int32_t decChannels = 0;
    int32_t decBits = 16;
    int32_t decBlock = 0;

    // Decode thread state. While the thread runs it alone touches the tracks
    // and the converters (the caller sets them up before the start and frees
    // them after the thread has ended); the caller's thread takes from queue
    // and ring, which have their own locks. Everything above is the caller's
    // and fixed while the thread runs.
    std::unique_ptr<Track> video;
    std::unique_ptr<Track> audio;
    std::unique_ptr<SwsContext, SwsFree> sws;
    SwsKey swsKey;             // what sws was made for
    bool swsThreaded = false;  // sws converts in slices by threads of its own
    std::unique_ptr<SwrContext, SwrFree> swr;
    AVChannelLayout swrInLayout{};
    int swrInRate = 0;
    int swrInFormat = -1;
    std::vector<uint8_t> scratch;  // unrotated picture
    // Records taken by the caller, kept for the thread to fill again (a
    // 1080p RGB32 record is 8 MB: fresh pages for every frame cost more
    // than the copy).
    std::mutex spareLock;
    std::vector<AvfFrame*> spare;  // guarded by spareLock
    // Pictures on demand (AVF_SetPictureOnDemand): the thread queues the
    // decoder's pictures and the caller converts those it asks pixels of,
    // so the converter is the caller's. The media times of the queued
    // records, oldest first, guarded by spareLock.
    bool onDemand = false;
    std::deque<double> queuedSec;
    std::atomic<bool> pictureFailed{false};  // a picture could not be converted: the track ends there
    std::vector<uint8_t> pcm;                // converted sound not yet in the ring
    std::vector<uint8_t> convertOut;         // resampler output before packing
    size_t pcmPos = 0;
    double pcmPosSec = 0;  // media time of the sample at pcmPos
    bool audioDrained = false;
    uint32_t videoStarts = 0;   // times the picture track was opened (each a start from a key frame)
    int32_t decodeThreads = 0;  // threads of each decoder opened from now on; 0 = one per processor

    bool threadStarted = false;     // caller's thread only
    HANDLE thread = nullptr;        // the decode thread, joined by AVF_StopDecode; caller's thread only
    std::atomic<bool> stop{false};  // caller to thread
    // The caller took a picture or sound: a thread idle because both were
    // far enough ahead goes on at once, not after its pause (a millisecond
    // a picture held up a whole conversion).
    std::mutex roomLock;
    std::condition_variable roomCv;
    bool roomMade = false;  // guarded by roomLock

    void MadeRoom()
    {
        {
            std::lock_guard<std::mutex> lock(roomLock);
            roomMade = true;
        }
        roomCv.notify_one();
    }
    // Up to a millisecond, or until the caller takes something.
    void WaitForRoom()
    {
        std::unique_lock<std::mutex> lock(roomLock);
        roomCv.wait_for(lock, std::chrono::milliseconds(1), [this] { return roomMade; });
        roomMade = false;
    }
    CQue* queue = nullptr;  // made and freed by the caller while no thread runs
    CRingBuf* ring = nullptr;
    std::atomic<uint8_t> videoEnded{0};
    std::atomic<uint8_t> audioEnded{0};
    // Media time of what was taken last. The caller's thread, or the
    // player's play thread, writes them; any thread may read them.
    std::atomic<double> videoSec{0};
    std::atomic<double> audioSec{0};

    // The player's additions; gone before anything above (AVF_ReadClose).
    std::unique_ptr<avf::ReaderExtension> ext;

    ~tagAVFReadObj() { av_channel_layout_uninit(&swrInLayout); }
};

namespace {

int32_t SourceBits(const AVCodecParameters* par)
{
    // Only uncompressed PCM has bits per sample of its own.
    const AVCodecID id = par->codec_id;
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) {
        int bits = av_get_exact_bits_per_sample(id);
        if (par->bits_per_raw_sample > 0 && par->bits_per_raw_sample < bits) bits = par->bits_per_raw_sample;
        return bits;
    }
    return 0;
}

int32_t RotationOf(const AVStream* st, int32_t rotationMode)
{
    switch (rotationMode) {
    case 1: return 0;
    case 2: return 90;
    case 3: return 180;
    case 4: return 270;
    default: break;
    }
    const uint8_t* side = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!side) return 0;
    int32_t m[9];
    std::memcpy(m, side, sizeof m);
    // Row-major (a b u; c d v; x y w), a to d in 16.16 fixed point.
    return GetRotationVal(m[0] / 65536.0, m[1] / 65536.0, m[3] / 65536.0, m[4] / 65536.0);
}

bool HasDecoder(const AVCodecParameters* par) { return avcodec_find_decoder(par->codec_id) != nullptr; }

// Opens a demuxer and decoder for one stream of the file; NULL on failure.
std::unique_ptr<Track> OpenTrack(tagAVFReadObj* h, int index, std::string& error)
{
    auto t = std::make_unique<Track>();
    t->fmt = OpenFormat(h->path.c_str(), error);
    if (!t->fmt) return nullptr;
    AVFormatContext* f = t->fmt.get();
    if (index >= static_cast<int>(f->nb_streams) || f->streams[index]->codecpar->codec_id == AV_CODEC_ID_NONE ||
        (f->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
         f->streams[index]->codecpar->sample_rate <= 0)) {
        // Raw streams learn their parameters only by probing.
        const int err = avformat_find_stream_info(f, nullptr);
        if (err < 0 || index >= static_cast<int>(f->nb_streams)) {
            error = "stream not found on reopening";
            return nullptr;
        }
    }
    for (unsigned i = 0; i < f->nb_streams; ++i)
        f->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVStream* st = f->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        error = "no decoder";
        return nullptr;
    }
    t->dec.reset(avcodec_alloc_context3(codec));
    t->pkt.reset(av_packet_alloc());
    t->frame.reset(av_frame_alloc());
    if (!t->dec || !t->pkt || !t->frame) {
        error = "out of memory";
        return nullptr;
    }
    int err = avcodec_parameters_to_context(t->dec.get(), st->codecpar);
    if (err >= 0) {
        t->dec->pkt_timebase = st->time_base;
        t->dec->thread_count = h->decodeThreads;
        err = avcodec_open2(t->dec.get(), codec, nullptr);
    }
    if (err < 0) {
        error = avf::FfmpegError("cannot start the decoder", err);
        return nullptr;
    }
    t->index = index;
    t->timeBase = st->time_base;
    t->originTs = av_rescale_q(h->originUs, AV_TIME_BASE_Q, st->time_base);
    double seekTo = h->seekSec;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        // A sound decoder started cold makes its first frames wrong: an
        // overlapped transform (AAC) fades in from silence over its first
        // frame, a bit reservoir (MP3) lacks the bytes of earlier frames. It
        // starts a little earlier and what it makes before the time is cut
        // off (ReadNextAudio), so a sought track sounds as one read through.
        const double preroll = st->codecpar->sample_rate > 0 && st->codecpar->seek_preroll > 0
                                   ? static_cast<double>(st->codecpar->seek_preroll) / st->codecpar->sample_rate
                                   : 0.0;
        seekTo -= std::max(preroll, kSoundPrerollSec);
    }
    if (seekTo > 0) {
        // Not fatal: without a seek everything before the time is dropped.
        av_seek_frame(f, index, t->StreamTs(seekTo), AVSEEK_FLAG_BACKWARD);
    }
    t->nextSeconds = h->seekSec;
    t->openedAt = h->seekSec;
    if (index == h->videoIndex) ++h->videoStarts;
    // Only a duration the file states cuts sound; one guessed from the bit
    // rate could cut real sound.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
        f->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : t->originTs;
        t->endSeconds = static_cast<double>(start + st->duration - t->originTs) * av_q2d(st->time_base);
    }
    return t;
}

AVPixelFormat PlainFormat(AVPixelFormat f, bool& fullRange)
{
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

// The BT.601 YUV of a BT.709 picture in the bi-planar 4:2:0 layout, in place:
// one linear map of each 2x2 block's YUV (coefficients scaled by 2^14, studio
// range kept, so a grey keeps its level). Everything downstream takes the
// 4:2:0 layout as BT.601, as the writer also tags its files.
void Yuv709To601(uint8_t* y, int64_t yStride, uint8_t* uv, int64_t uvStride, int32_t w, int32_t h)
{
    const auto clamp = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int32_t cy = 0; cy < (h + 1) / 2; ++cy) {
        uint8_t* c = uv + cy * uvStride;
        uint8_t* rows[2] = {y + 2 * cy * yStride, 2 * cy + 1 < h ? y + (2 * cy + 1) * yStride : nullptr};
        for (int32_t cx = 0; cx < (w + 1) / 2; ++cx) {
            const int32_t u = c[2 * cx] - 128;
            const int32_t v = c[2 * cx + 1] - 128;
            const int32_t d = (1627 * u + 3141 * v + 8192) >> 14;
            c[2 * cx] = clamp(((16218 * u - 1813 * v + 8192) >> 14) + 128);
            c[2 * cx + 1] = clamp(((-1187 * u + 16112 * v + 8192) >> 14) + 128);
            for (uint8_t* row : rows) {
                if (!row) continue;
                row[2 * cx] = clamp(row[2 * cx] + d);
                if (2 * cx + 1 < w) row[2 * cx + 1] = clamp(row[2 * cx + 1] + d);
            }
        }
    }
}

// A converter of a picture the size of its output works on rows of its own
// in slices, by threads of swscale's: a 4K picture converted by one thread
// took half its frame time on a busy machine. A plain conversion (no
// scaling) gives every row the same result in a slice as in the whole
// picture; a scaling one stays on one thread.
SwsContext* NewConverter(const SwsKey& k, bool& threaded)
{
    SwsContext* s = sws_alloc_context();
    if (!s) return nullptr;
    int threads = 1;
    if (k.srcW == k.dstW && k.srcH == k.dstH) {
        const int64_t pixels = static_cast<int64_t>(k.dstW) * k.dstH;
        threads = static_cast<int>(std::clamp<int64_t>(pixels / kPixelsPerConvertThread, 1,
                                                       std::min<int64_t>(avf::UsableProcessors(), kConvertThreads)));
    }
    av_opt_set_int(s, "srcw", k.srcW, 0);
    av_opt_set_int(s, "srch", k.srcH, 0);
    av_opt_set_int(s, "src_format", k.srcFmt, 0);
    av_opt_set_int(s, "dstw", k.dstW, 0);
    av_opt_set_int(s, "dsth", k.dstH, 0);
    av_opt_set_int(s, "dst_format", k.dstFmt, 0);
    av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(s, "threads", threads, 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) {
        sws_freeContext(s);
        return nullptr;
    }
    threaded = threads > 1;
    return s;
}

// Converts src into the caller's planes (bytes long from dst[0], a w x hh
// picture); a threaded converter takes the source as srcFmt (a full-range
// format's plain twin, which it was made for).
bool Scale(tagAVFReadObj* h, const AVFrame* src, AVPixelFormat srcFmt, uint8_t* const dst[4], const int dstStride[4],
           int64_t bytes)
{
    SwsContext* s = h->sws.get();
    if (!h->swsThreaded) return sws_scale(s, src->data, src->linesize, 0, src->height, dst, dstStride) > 0;
    std::unique_ptr<AVFrame, FrameFree> in(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFree> out(av_frame_alloc());
    if (!in || !out || av_frame_ref(in.get(), src) < 0) return false;
    in->format = srcFmt;
    // The output frame lends the caller's memory; swscale never frees it.
    out->buf[0] = av_buffer_create(
        dst[0], static_cast<size_t>(bytes), [](void*, uint8_t*) {}, nullptr, 0);
    if (!out->buf[0]) return false;
    for (int i = 0; i < 4; ++i) {
        out->data[i] = dst[i];
        out->linesize[i] = dstStride[i];
    }
    out->width = h->swsKey.dstW;
    out->height = h->swsKey.dstH;
    out->format = h->swsKey.dstFmt;
    return sws_scale_frame(s, out.get(), in.get()) >= 0;
}

// Converts the decoded picture to the output layout and turns it upright.
bool ConvertPicture(tagAVFReadObj* h, const AVFrame* src, uint8_t* outPixels)
{
    const int32_t w = h->natWidth;
    const int32_t hh = h->natHeight;
    bool fullRange = src->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat srcFmt = PlainFormat(static_cast<AVPixelFormat>(src->format), fullRange);
    const bool nv12 = h->outputMode != 0;
    const AVPixelFormat dstFmt = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
    const SwsKey key{src->width, src->height, srcFmt, w, hh, dstFmt};
    if (!h->sws || !(h->swsKey == key)) {
        h->swsThreaded = false;
        h->sws.reset(NewConverter(key, h->swsThreaded));
        h->swsKey = key;
    }
    SwsContext* s = h->sws.get();
    if (!s) return false;
    // Keep the source's matrix. The 4:2:0 output is BT.601 video range:
    // swscale's plain YUV copies ignore the range and the matrix, so full
    // range and a BT.709 matrix are mapped after it.
    const bool rec709 = src->colorspace == AVCOL_SPC_BT709;
    const int cs = rec709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(s, sws_getCoefficients(cs), fullRange && !nv12 ? 1 : 0, sws_getCoefficients(cs), 0, 0,
                             1 << 16, 1 << 16);

    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    const int64_t chromaStride = ((static_cast<int64_t>(w) + 1) / 2) * 2;
    // Upright even-sized pictures are converted straight into the record.
    const bool direct = h->rotation == 0 && (!nv12 || ((w | hh) & 1) == 0);
    const int64_t need = nv12 ? static_cast<int64_t>(w) * hh + chromaStride * ((hh + 1) / 2) + 64
                              : static_cast<int64_t>(w) * hh * 4 + 64;
    if (!direct && h->scratch.size() < static_cast<size_t>(need)) h->scratch.resize(static_cast<size_t>(need));
    uint8_t* base = direct ? outPixels : h->scratch.data();
    if (nv12) {
        dst[0] = base;
        dstStride[0] = w;
        dst[1] = base + static_cast<int64_t>(w) * hh;
        dstStride[1] = static_cast<int>(chromaStride);
    } else {
        dst[0] = base;
        dstStride[0] = w * 4;
    }
    if (!Scale(h, src, srcFmt, dst, dstStride, need)) return false;
    if (nv12 && fullRange) {
        uint8_t lumaMap[256];
        uint8_t chromaMap[256];
        for (int v = 0; v < 256; ++v) {
            lumaMap[v] = static_cast<uint8_t>(16 + (v * 219 + 127) / 255);
            chromaMap[v] = static_cast<uint8_t>(128 + static_cast<int>(std::lrint((v - 128) * 224.0 / 255)));
        }
        for (int32_t y = 0; y < hh; ++y) {
            uint8_t* row = dst[0] + static_cast<int64_t>(y) * dstStride[0];
            for (int32_t x = 0; x < w; ++x) row[x] = lumaMap[row[x]];
        }
        for (int32_t y = 0; y < (hh + 1) / 2; ++y) {
            uint8_t* row = dst[1] + static_cast<int64_t>(y) * dstStride[1];
            for (int32_t x = 0; x < dstStride[1]; ++x) row[x] = chromaMap[row[x]];
        }
    }
    if (nv12 && rec709) Yuv709To601(dst[0], dstStride[0], dst[1], dstStride[1], w, hh);
    if (direct) return true;

    const int32_t rot = h->rotation;
    if (nv12) {
        avf::RotatePlane(dst[0], dstStride[0], w, hh, 1, rot, outPixels);
        avf::RotatePlane(dst[1], dstStride[1], w / 2, hh / 2, 2, rot,
                         outPixels + static_cast<int64_t>(h->outWidth) * h->outHeight);
    } else {
        avf::RotatePlane(dst[0], dstStride[0], w, hh, 4, rot, outPixels);
    }
    return true;
}

// The next picture that does not end before the handle's seek time, left
// in the track's frame, with its media time and end; false at the end of
// the track or on a failure.
bool NextPicture(tagAVFReadObj* h, double* seconds, double* end)
{
    Track* t = h->video.get();
    if (!t) return false;
    const double frameSec = h->fps > 0 ? 1.0 / h->fps : 0;
    while (t->Next(frameSec)) {
        AVFrame* fr = t->frame.get();
        const double durSec = fr->pkt_duration > 0 ? fr->pkt_duration * av_q2d(t->timeBase) : frameSec;
        const double sec = t->FrameSeconds(durSec);
        t->lastStart = std::max(t->lastStart, std::max(sec, 0.0));
        t->lastEnd = std::max(t->lastEnd, sec + durSec);
        // After a seek, pictures that end before the asked time are dropped.
        if (h->seekSec > 0 && sec + durSec <= h->seekSec + avf::kDropSlack) {
            av_frame_unref(fr);
            continue;
        }
        *seconds = std::max(sec, 0.0);
        *end = sec + durSec;
        return true;
    }
    return false;
}

// NextPicture converted into pixels; 0 at the end of the track or on a
// failure, 2 for a picture `skip` answers true for (left unconverted).
int32_t TakePicture(tagAVFReadObj* h, uint8_t* pixels, double* seconds, double* end,
                    const std::function<bool(double)>& skip = {})
{
    double sec = 0, ends = 0;
    if (!NextPicture(h, &sec, &ends)) return 0;
    AVFrame* fr = h->video->frame.get();
    const bool skipped = skip && skip(sec);
    const bool ok = skipped || ConvertPicture(h, fr, pixels);
    av_frame_unref(fr);
    if (!ok) return 0;
    *seconds = sec;
    *end = ends;
    return skipped ? 2 : 1;
}

// Whether the picture at `seconds` is reached by decoding on from where the
// picture track stands: it is the one a plain decode shows there, and no
// slower to reach than from a seek.
bool CanDecodeOn(const tagAVFReadObj* h, double seconds)
{
    const Track* t = h->video.get();
    if (!t || t->ended || t->lastEnd < 0) return false;
    if (seconds <= 0) return false;  // the first picture, whatever it ends with
    // Every picture out so far must be one a seek would drop: the decoder
    // cannot give back one it has passed.
    if (t->lastEnd > seconds + avf::kDropSlack) return false;
    // A seek starts at the key frame the demuxer's index gives for the
    // time; when that is the key frame of the last picture out (or one
    // before it), the decoder is already past it.
    AVStream* st = t->fmt->streams[t->index];
    const int want = av_index_search_timestamp(st, t->StreamTs(seconds), AVSEEK_FLAG_BACKWARD);
    const int passed = av_index_search_timestamp(st, t->StreamTs(t->lastStart), AVSEEK_FLAG_BACKWARD);
    return want >= 0 && passed >= 0 && want <= passed;
}

// A new picture track starting at the key frame at or before `from` (as a
// fresh reader seeks); the old decoder goes first so only one is held.
bool ReopenPictureTrack(tagAVFReadObj* h, double from)
{
    h->video.reset();
    h->seekSec = from;
    std::string error;
    h->video = OpenTrack(h, h->videoIndex, error);
    if (!h->video) avf::SetLastError(error);
    return h->video != nullptr;
}

// The picture track moved back to the key frame at or before `from`, its
// demuxer and decoder kept: a decoder opened anew allocates and clears
// every picture buffer (a dozen 1080p pictures with frame threads) and
// table again, about a third of a long-GOP seek. A demuxer that cannot
// seek gets a fresh track, which starts at its beginning.
bool RewindPictureTrack(tagAVFReadObj* h, double from)
{
    Track* t = h->video.get();
    if (!t || !t->fmt || !t->dec) return ReopenPictureTrack(h, from);
    if (av_seek_frame(t->fmt.get(), t->index, t->StreamTs(from), AVSEEK_FLAG_BACKWARD) < 0)
        return ReopenPictureTrack(h, from);
    avcodec_flush_buffers(t->dec.get());
    av_packet_unref(t->pkt.get());
    av_frame_unref(t->frame.get());
    t->flushed = false;
    t->ended = false;
    t->nextSeconds = from;
    t->openedAt = from;
    t->lastStart = -1;
    t->lastEnd = -1;
    t->skipBefore = 0;
    h->seekSec = from;
    ++h->videoStarts;
    return true;
}

// TakePicture for `seconds`, decoding only what leads to it.
int32_t TakePictureAt(tagAVFReadObj* h, double seconds, uint8_t* pixels, double* end)
{
    Track* t = h->video.get();
    h->seekSec = seconds;
    h->videoSec = seconds;
    t->skipBefore = seconds;
    double start = 0;
    const int32_t got = TakePicture(h, pixels, &start, end);
    t->skipBefore = 0;
    return got;
}

void FreeFrame(AvfFrame* f)
{
    av_frame_free(&f->decoded);
    _aligned_free(f);
}

AvfFrame* NewFrame(tagAVFReadObj* h, int64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(h->spareLock);
        if (!h->spare.empty()) {
            AvfFrame* f = h->spare.back();
            h->spare.pop_back();
            if (f->bytes == bytes) return f;
            FreeFrame(f);
        }
    }
    // The pixels start at the first 32-byte boundary after the header.
    constexpr int64_t kHeader = (sizeof(AvfFrame) + 31) / 32 * 32;
    auto* f = static_cast<AvfFrame*>(_aligned_malloc(static_cast<size_t>(kHeader + bytes), 32));
    if (!f) return nullptr;
    f->pixels = reinterpret_cast<uint8_t*>(f) + kHeader;
    f->bytes = bytes;
    f->decoded = nullptr;
    return f;
}

// Next picture into the queue; false at the end of the picture track.
bool ReadNextVideo(tagAVFReadObj* h)
{
    const int64_t bytes = h->onDemand ? 0 : AvfFrameBytes(h->outputMode, h->outWidth, h->outHeight);
    AvfFrame* rec = NewFrame(h, bytes);
    if (!rec) return false;
    rec->width = h->outWidth;
    rec->height = h->outHeight;
    if (h->onDemand) {
        double end = 0;
        if (!rec->decoded) rec->decoded = av_frame_alloc();
        if (!rec->decoded || !NextPicture(h, &rec->seconds, &end)) {
            FreeFrame(rec);
            return false;
        }
        av_frame_move_ref(rec->decoded, h->video->frame.get());
        std::lock_guard<std::mutex> lock(h->spareLock);
        h->queuedSec.push_back(rec->seconds);
    } else if (!avf::DecodePicture(h, rec->pixels, &rec->seconds)) {
        FreeFrame(rec);
        return false;
    }
    h->queue->SetContent(rec);
    return true;
}

AVSampleFormat DecodeSampleFormat(int32_t bits)
{
    if (bits == 8) return AV_SAMPLE_FMT_U8;
    if (bits == 16) return AV_SAMPLE_FMT_S16;
    return AV_SAMPLE_FMT_S32;  // 24 is packed from it
}

bool EnsureResampler(tagAVFReadObj* h, const AVFrame* fr)
{
    AVChannelLayout in{};
    if (fr->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || fr->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&in, std::max(fr->ch_layout.nb_channels, 1));
    else
        av_channel_layout_copy(&in, &fr->ch_layout);
    if (h->swr && fr->sample_rate == h->swrInRate && fr->format == h->swrInFormat &&
        av_channel_layout_compare(&in, &h->swrInLayout) == 0) {
        av_channel_layout_uninit(&in);
        return true;
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, h->decChannels);
    SwrContext* s = nullptr;
    int err = swr_alloc_set_opts2(&s, &out, DecodeSampleFormat(h->decBits), h->decRate, &in,
                                  static_cast<AVSampleFormat>(fr->format), fr->sample_rate, 0, nullptr);
    if (err >= 0 && in.nb_channels == 1 && h->decChannels == 2) {
        // Mono goes to both sides at full level, not split between them.
        const double both[2] = {1.0, 1.0};
        err = swr_set_matrix(s, both, 1);
    }
    if (err >= 0) err = swr_init(s);
    av_channel_layout_uninit(&out);
    if (err < 0) {
        swr_free(&s);
        av_channel_layout_uninit(&in);
        return false;
    }
    // A format change mid-stream drops what the old converter held back.
    h->swr.reset(s);
    av_channel_layout_uninit(&h->swrInLayout);
    h->swrInLayout = in;
    h->swrInRate = fr->sample_rate;
    h->swrInFormat = fr->format;
    return true;
}

// Converts `count` input samples (NULL input flushes) and appends the PCM.
bool AppendPcm(tagAVFReadObj* h, const uint8_t* const* in, int count)
{
    const int maxOut = swr_get_out_samples(h->swr.get(), count);
    if (maxOut < 0) return false;
    if (maxOut == 0) return true;
    const int sampleBytes = h->decBits == 8 ? 1 : h->decBits == 16 ? 2 : 4;
    std::vector<uint8_t>& buf = h->convertOut;
    buf.resize(static_cast<size_t>(maxOut) * h->decChannels * sampleBytes);
    uint8_t* outPtr = buf.data();
    const int got = swr_convert(h->swr.get(), &outPtr, maxOut, const_cast<const uint8_t**>(in), count);
    if (got < 0) return false;
    const size_t samples = static_cast<size_t>(got) * h->decChannels;
    if (h->pcmPos > 0) {
        h->pcm.erase(h->pcm.begin(), h->pcm.begin() + static_cast<std::ptrdiff_t>(h->pcmPos));
        h->pcmPos = 0;
    }
    if (h->decBits == 24) {
        const size_t at = h->pcm.size();
        h->pcm.resize(at + samples * 3);
        uint8_t* d = h->pcm.data() + at;
        for (size_t i = 0; i < samples; ++i) {
            // Little-endian 32-bit sample: its top three bytes.
            std::memcpy(d + i * 3, buf.data() + i * 4 + 1, 3);
        }
    } else {
        h->pcm.insert(h->pcm.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(samples * sampleBytes));
    }
    return true;
}

// Decodes the next piece of sound into h->pcm; false at the end.
bool ReadNextAudio(tagAVFReadObj* h)
{
    Track* t = h->audio.get();
    if (h->audioDrained) return false;
    while (t->Next()) {
        AVFrame* fr = t->frame.get();
        if (fr->nb_samples <= 0 || fr->sample_rate <= 0) {
            av_frame_unref(fr);
            continue;
        }
        const double durSec = static_cast<double>(fr->nb_samples) / fr->sample_rate;
        const double sec = t->FrameSeconds(durSec);
        int skip = 0;
        if (h->seekSec > 0 && sec < h->seekSec) {
            // Sound before the asked time is cut off.
            const double cut = std::round((h->seekSec - sec) * fr->sample_rate);
            if (cut >= fr->nb_samples) {
                av_frame_unref(fr);
                continue;
            }
            skip = static_cast<int>(cut);
        }
        int count = fr->nb_samples - skip;
        if (t->endSeconds > 0) {
            // The encoder's padding after the track's end is not sound.
            const double room = std::round((t->endSeconds - sec) * fr->sample_rate) - skip;
            if (room <= 0) {
                av_frame_unref(fr);
                continue;
            }
            if (room < count) count = static_cast<int>(room);
        }
        if (!EnsureResampler(h, fr)) {
            av_frame_unref(fr);
            break;
        }
        if (h->pcmPos >= h->pcm.size()) h->pcmPosSec = sec + static_cast<double>(skip) / fr->sample_rate;
        const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
        const auto fmt = static_cast<AVSampleFormat>(fr->format);
        const int bps = av_get_bytes_per_sample(fmt);
        const bool planar = av_sample_fmt_is_planar(fmt) != 0;
        const int channels = fr->ch_layout.nb_channels;
        if (planar) {
            if (channels > AV_NUM_DATA_POINTERS && !fr->extended_data) {
                av_frame_unref(fr);
                break;
            }
            std::vector<const uint8_t*> planes(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c)
                planes[static_cast<size_t>(c)] = fr->extended_data[c] + static_cast<int64_t>(skip) * bps;
            const bool ok = AppendPcm(h, planes.data(), count);
            av_frame_unref(fr);
            return ok;
        }
        in[0] = fr->data[0] + static_cast<int64_t>(skip) * bps * channels;
        const bool ok = AppendPcm(h, in, count);
        av_frame_unref(fr);
        return ok;
    }
    // End: what the resampler holds back comes out once.
    h->audioDrained = true;
    if (h->swr) AppendPcm(h, nullptr, 0);
    return !h->pcm.empty() && h->pcmPos < h->pcm.size();
}

// Moves converted sound into the ring as far as it has room; never blocks.
void PushPcm(tagAVFReadObj* h)
{
    while (h->pcmPos < h->pcm.size()) {
        const int32_t left = static_cast<int32_t>(std::min<size_t>(h->pcm.size() - h->pcmPos, kRingPiece));
        const int32_t n = std::min(left, h->ring->GetFreeSize());
        if (n <= 0 || !h->ring->Write(h->pcm.data() + h->pcmPos, n, 0)) return;
        h->pcmPos += static_cast<size_t>(n);
    }
    h->pcm.clear();
    h->pcmPos = 0;
}

// One pass of the decode thread: a picture while fewer than the pictures'
// read-ahead wait, sound while less than the sound's read-ahead waits. true
// when it did any work.
bool DecodeStep(tagAVFReadObj* h, int64_t aheadBytes)
{
    bool busy = false;
    const int32_t ahead = h->onDemand ? kOnDemandAhead : kFramesAhead;
    if (!h->videoEnded.load() && h->queue->GetContentNum() < ahead) {
        if (!ReadNextVideo(h)) h->videoEnded.store(1);
        busy = true;
    }
    if (!h->audioEnded.load()) {
        PushPcm(h);
        if (h->pcmPos >= h->pcm.size() && h->ring->GetValidSize() <= aheadBytes) {
            if (!ReadNextAudio(h) && h->pcmPos >= h->pcm.size())
                h->audioEnded.store(1);
            else
                PushPcm(h);
            busy = true;
        }
    }
    return busy;
}

void* DecodeThread(void* arg)
{
    auto* h = static_cast<tagAVFReadObj*>(arg);
    const int32_t frameBytes = h->decChannels * (h->decBits / 8);
    // Half a second ahead, and at least the caller's block (half a second of
    // 8 kHz mono 8-bit sound is 4000 bytes: a caller waiting for 4096 would
    // wait for ever), within what the ring can hold.
    const int64_t halfSecond = std::min<int64_t>(static_cast<int64_t>(h->decRate) * frameBytes / 2, kRingBytes / 2);
    const int64_t aheadBytes = std::min<int64_t>(std::max<int64_t>(halfSecond, h->decBlock), kRingBytes);
    while (!h->stop.load()) {
        bool busy = false;
        try {
            busy = DecodeStep(h, aheadBytes);
        } catch (const std::bad_alloc&) {
            // A picture or sound the machine cannot hold ends both streams.
            h->videoEnded.store(1);
            h->audioEnded.store(1);
            h->pcm.clear();
            h->pcmPos = 0;
        }
        if (!busy) h->WaitForRoom();
    }
    return nullptr;
}

void FreeQueued(CQue* q)
{
    while (q->GetContentNum() > 0) {
        void* item = q->GetContent(0);
        if (!item) break;
        FreeFrame(static_cast<AvfFrame*>(item));
    }
}

}  // namespace

tagAVFReadObj* AVF_ReadOpen(const char* path) { return AVF_ReadOpen(path, g_RotationMode); }

tagAVFReadObj* AVF_ReadOpen(const char* path, int32_t rotationMode)
{
    avf::InitFfmpegLogging();
    avf::SetLastError("");
    if (!path || !*path) {
        avf::SetLastError("no file name");
        return nullptr;
    }
    std::string error;
    FormatPtr fmt = OpenFormat(path, error);
    if (!fmt) {
        avf::SetLastError(error);
        return nullptr;
    }
    AVFormatContext* f = fmt.get();
    if (!IsAllowedFormat(f->iformat)) {
        avf::SetLastError(std::string("not a movie or sound format of this reader: ") + f->iformat->name);
        return nullptr;
    }
    const int err = avformat_find_stream_info(f, nullptr);
    if (err < 0) {
        avf::SetLastError(avf::FfmpegError("cannot read the streams", err));
        return nullptr;
    }

    auto h = std::make_unique<tagAVFReadObj>();
    h->path = path;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* st = f->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            par->width > 0 && par->height > 0 && par->width <= kMaxSide && par->height <= kMaxSide && HasDecoder(par)) {
            if (h->videoCount++ == 0) h->videoIndex = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->ch_layout.nb_channels > 0 &&
                   HasDecoder(par)) {
            if (h->audioCount++ == 0) h->audioIndex = static_cast<int>(i);
        }
    }
    if (h->videoIndex < 0 && h->audioIndex < 0) {
        avf::SetLastError("no picture or sound track that can be decoded");
        return nullptr;
    }

    // Times are counted from the earliest start of the two tracks read.
    int64_t origin = AV_NOPTS_VALUE;
    for (int idx : {h->videoIndex, h->audioIndex}) {
        if (idx < 0) continue;
        const AVStream* st = f->streams[idx];
        if (st->start_time == AV_NOPTS_VALUE) continue;
        const int64_t us = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
        if (origin == AV_NOPTS_VALUE || us < origin) origin = us;
    }
    h->originUs = origin == AV_NOPTS_VALUE ? 0 : origin;

    if (h->audioIndex >= 0) {
        const AVCodecParameters* par = f->streams[h->audioIndex]->codecpar;
        h->rate = par->sample_rate;
        h->srcChannels = par->ch_layout.nb_channels;
        h->outChannels = std::min(h->srcChannels, 2);
        h->srcBits = SourceBits(par);
    }
    if (h->videoIndex >= 0) {
        const AVStream* st = f->streams[h->videoIndex];
        h->rotation = RotationOf(st, rotationMode);
        h->natWidth = st->codecpar->width;
        h->natHeight = st->codecpar->height;
        const bool swap = h->rotation == 90 || h->rotation == 270;
        h->outWidth = swap ? h->natHeight : h->natWidth;
        h->outHeight = swap ? h->natWidth : h->natHeight;
        // The average rate (frames over the track's time) is the nominal
        // rate; the guessed base rate serves only when it is missing.
        AVRational r = st->avg_frame_rate;
        if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
        h->fps = r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
    }
    if (f->duration != AV_NOPTS_VALUE && f->duration > 0) {
        h->duration = static_cast<double>(f->duration) / AV_TIME_BASE;
    } else {
        for (int idx : {h->videoIndex, h->audioIndex}) {
            if (idx < 0) continue;
            const AVStream* st = f->streams[idx];
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                h->duration = std::max(h->duration, st->duration * av_q2d(st->time_base));
        }
    }
    return h.release();
}

int32_t AVF_GetVideoParam(tagAVFReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps)
{
    if (!h || h->videoIndex < 0) return -1;
    if (codec) *codec = 255;
    if (width) *width = static_cast<uint32_t>(h->outWidth);
    if (height) *height = static_cast<uint32_t>(h->outHeight);
    if (fps) *fps = h->fps;
    return 0;
}

int32_t AVF_GetAudioParam(tagAVFReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits)
{
    if (!h || h->audioIndex < 0) return -1;
    if (rate) *rate = static_cast<uint32_t>(h->rate);
    if (channels) *channels = static_cast<uint32_t>(h->outChannels);
    if (bits) *bits = 16;
    return 0;
}

int32_t AVF_GetAudioParam_Native(tagAVFReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits)
{
    if (!h || h->audioIndex < 0) return -1;
    if (rate) *rate = static_cast<uint32_t>(h->rate);
    if (channels) *channels = static_cast<uint32_t>(h->srcChannels);
    if (bits) *bits = static_cast<uint32_t>(h->srcBits > 0 ? h->srcBits : 16);
    return 0;
}

double AVF_GetAllSec(tagAVFReadObj* h) { return h ? h->duration : 0; }

int32_t AVF_ReadSeek(tagAVFReadObj* h, double seconds)
{
    if (!h) return 0;
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    seconds = std::min(seconds, 1.0e8);  // past any end, within 64-bit time stamps
    h->seekSec = seconds;
    h->videoSec = seconds;
    h->audioSec = seconds;
    return 1;
}

namespace avf {

void SetExtension(tagAVFReadObj* h, std::unique_ptr<ReaderExtension> ext) { h->ext = std::move(ext); }

ReaderExtension* GetExtension(tagAVFReadObj* h) { return h ? h->ext.get() : nullptr; }

int32_t OpenDecoders(tagAVFReadObj* h, int32_t rate, int32_t channels, int32_t bits, int32_t mode)
{
    h->decRate = rate;
    h->decChannels = channels;
    h->decBits = bits;
    h->videoEnded.store(1);
    h->audioEnded.store(1);
    h->pcm.clear();
    h->pcmPos = 0;
    h->audioDrained = false;
    h->swr.reset();
    h->sws.reset();

    int32_t result = 1;
    std::string error;
    if (rate > 0 && h->audioIndex >= 0) {
        h->audio = OpenTrack(h, h->audioIndex, error);
        if (h->audio)
            h->audioEnded.store(0);
        else
            result = 0;
    }
    if (mode != 255 && h->videoIndex >= 0) {
        h->outputMode = mode == 0 ? 0 : 3;
        h->video = OpenTrack(h, h->videoIndex, error);
        if (h->video)
            h->videoEnded.store(0);
        else
            result = 0;
    }
    if (!result) avf::SetLastError(error);
    return result;
}

void SetDecodeThreads(tagAVFReadObj* h, int32_t threads)
{
    if (h) h->decodeThreads = std::max(threads, 0);
}

int32_t DecodeThreadsForShare(int32_t sharers)
{
    if (sharers <= 1) return 0;
    return std::max(1, av_cpu_count() / sharers);
}

int32_t PictureDecodeThreads(const tagAVFReadObj* h)
{
    return h && h->video && h->video->dec ? h->video->dec->thread_count : 0;
}

void CloseDecoders(tagAVFReadObj* h)
{
    h->video.reset();
    h->audio.reset();
    h->swr.reset();
    h->sws.reset();
    h->pcm.clear();
    h->pcmPos = 0;
}

int32_t DecodePicture(tagAVFReadObj* h, uint8_t* pixels, double* seconds, const std::function<bool(double)>& skip)
{
    double end = 0;
    return TakePicture(h, pixels, seconds, &end, skip);
}

int32_t DecodePictureAt(tagAVFReadObj* h, double seconds, uint8_t* pixels, double* end)
{
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    seconds = std::min(seconds, 1.0e8);
    const Track* t = h->video.get();
    // Opened at this very time with nothing taken yet: a seek is what it did.
    const bool opened = t && !t->ended && t->lastEnd < 0 && t->openedAt == seconds;
    if (opened || CanDecodeOn(h, seconds)) return TakePictureAt(h, seconds, pixels, end);
    if (h->videoIndex < 0 || !RewindPictureTrack(h, seconds)) return 0;
    return TakePictureAt(h, seconds, pixels, end);
}

bool MovePictureTrack(tagAVFReadObj* from, tagAVFReadObj* to)
{
    if (!from || !to || to->video || !from->video || from->pictureFailed.load()) return false;
    to->video = std::move(from->video);
    Track* t = to->video.get();
    av_packet_unref(t->pkt.get());
    av_frame_unref(t->frame.get());
    t->skipBefore = 0;
    to->outputMode = 0;
    to->seekSec = from->seekSec;
    to->videoEnded.store(t->ended ? 1 : 0);
    from->videoEnded.store(1);
    return true;
}

uint32_t PictureTrackStarts(const tagAVFReadObj* h) { return h ? h->videoStarts : 0; }

int32_t DecodeSound(tagAVFReadObj* h, uint8_t* buf, int32_t cap, double* seconds)
{
    if (!h->audio || cap <= 0) return -1;
    try {
        while (h->pcmPos >= h->pcm.size()) {
            if (!ReadNextAudio(h) && h->pcmPos >= h->pcm.size()) return -1;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const int32_t frameBytes = h->decChannels * (h->decBits / 8);
    int32_t n = static_cast<int32_t>(std::min<size_t>(h->pcm.size() - h->pcmPos, static_cast<size_t>(cap)));
    if (frameBytes > 0 && n >= frameBytes) n -= n % frameBytes;
    std::memcpy(buf, h->pcm.data() + h->pcmPos, static_cast<size_t>(n));
    *seconds = h->pcmPosSec;
    h->pcmPos += static_cast<size_t>(n);
    if (frameBytes > 0 && h->decRate > 0) h->pcmPosSec += static_cast<double>(n) / frameBytes / h->decRate;
    return n;
}

tagAVFReadObj* CloneReader(const tagAVFReadObj* h)
{
    auto c = std::make_unique<tagAVFReadObj>();
    static_cast<ReaderFacts&>(*c) = static_cast<const ReaderFacts&>(*h);
    return c.release();
}

void ReaderGeometry(const tagAVFReadObj* h, int32_t* rotation, int32_t* naturalWidth, int32_t* naturalHeight)
{
    *rotation = h->rotation;
    *naturalWidth = h->natWidth;
    *naturalHeight = h->natHeight;
}

void SetVideoSec(tagAVFReadObj* h, double seconds) { h->videoSec.store(seconds); }

void SetAudioSec(tagAVFReadObj* h, double seconds) { h->audioSec.store(seconds); }

}  // namespace avf

int32_t AVF_StartDecode(tagAVFReadObj* h, int32_t rate, int32_t channels, int32_t bits, int32_t block, int32_t mode)
{
    if (!h) return 0;
    AVF_StopDecode(h);  // what a previous decode left, whether its thread ran or not
    if (rate < 0) rate = h->rate;
    if (channels < 0) channels = h->outChannels;
    if (bits < 0 || bits == 4) bits = 16;
    if (mode < 0) mode = 0;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) bits = 16;
    // Rates and channel counts the converter could never ask for are
    // refused rather than handed to the resampler.
    if (rate > 768000) rate = 0;
    if (channels < 1 || channels > 8) channels = std::clamp(channels, 1, 8);
    h->decBlock = block;
    const int32_t result = avf::OpenDecoders(h, rate, channels, bits, mode);
    // The duration once more, now that the tracks are read for real.
    if (h->video || h->audio) {
        const AVFormatContext* f = (h->video ? h->video : h->audio)->fmt.get();
        if (f->duration != AV_NOPTS_VALUE && f->duration > 0)
            h->duration = static_cast<double>(f->duration) / AV_TIME_BASE;
    }

    h->queue = new CQue();
    h->ring = new CRingBuf();
    h->ring->AllocBuf(kRingBytes);
    h->stop.store(false);
    h->thread = CreateJoinableThread(DecodeThread, h);
    if (!h->thread) {
        // Nothing will come: both streams report their end at once, and
        // the decoders go now rather than at the stop.
        h->videoEnded.store(1);
        h->audioEnded.store(1);
        h->video.reset();
        h->audio.reset();
        avf::SetLastError("cannot start the decode thread");
        return 0;
    }
    h->threadStarted = true;
    return result;
}

void AVF_GetDecodeStat(tagAVFReadObj* h, uint8_t* videoEnd, uint8_t* audioEnd, double* videoSec, double* audioSec)
{
    if (!h) return;
    // The decode thread says it has ended after it has queued its last
    // picture and sound: the end is read before the queue and the ring are
    // looked at, so that a last piece queued between the two looks is not
    // taken for an empty end.
    if (videoEnd) {
        const uint8_t ended = h->videoEnded.load();
        *videoEnd = 0;
        if (h->queue && h->queue->GetContentNum() == 0) *videoEnd = ended;
        if (h->pictureFailed.load()) *videoEnd = 1;
    }
    if (audioEnd) {
        const uint8_t ended = h->audioEnded.load();
        *audioEnd = 0;
        if (h->ring && h->ring->GetValidSize() == 0) *audioEnd = ended;
    }
    if (videoSec) *videoSec = h->videoSec;
    if (audioSec) *audioSec = h->audioSec;
}

int32_t AVF_GetVideo(tagAVFReadObj* h, void* frame)
{
    if (!h || !h->queue || h->queue->GetContentNum() == 0) return 0;
    auto* rec = static_cast<AvfFrame*>(h->queue->GetContent(0));
    if (!rec) return 0;
    if (h->onDemand) {
        {
            std::lock_guard<std::mutex> lock(h->spareLock);
            h->queuedSec.pop_front();
        }
        // Converted straight into the caller's frame: no copy.
        const bool ok = !frame || ConvertPicture(h, rec->decoded, static_cast<uint8_t*>(frame));
        av_frame_unref(rec->decoded);
        // As when the thread converts: a picture that cannot be converted
        // ends the track there.
        if (!ok) h->pictureFailed.store(true);
    } else if (frame) {
        std::memcpy(frame, rec->pixels, static_cast<size_t>(rec->bytes));
    }
    if (!h->pictureFailed.load()) h->videoSec = rec->seconds;
    {
        std::lock_guard<std::mutex> lock(h->spareLock);
        if (h->spare.size() < kFramesAhead)
            h->spare.push_back(rec);
        else
            FreeFrame(rec);
    }
    h->MadeRoom();
    return h->pictureFailed.load() ? 0 : 1;
}

void AVF_SetPictureOnDemand(tagAVFReadObj* h, int32_t on)
{
    if (h && !h->threadStarted) h->onDemand = on != 0;
}

int32_t AVF_PeekVideo(tagAVFReadObj* h, double* nextSec, double* afterSec)
{
    if (!h || !h->onDemand || !h->queue) return -1;
    // The end flag first: once it is up, every picture is in the list.
    const bool ended = h->videoEnded.load();
    std::lock_guard<std::mutex> lock(h->spareLock);
    if (h->queuedSec.size() >= 2) {
        *nextSec = h->queuedSec[0];
        *afterSec = h->queuedSec[1];
        return 1;
    }
    return ended ? -1 : 0;
}

int32_t AVF_GetAudio(tagAVFReadObj* h, void* data, int32_t len)
{
    if (!h || !h->ring || len <= 0 || !data) return 0;
    auto* out = static_cast<uint8_t*>(data);
    const double bytesPerSec = static_cast<double>(h->decChannels) * h->decRate * h->decBits / 8;
    if (!h->audioEnded.load()) {
        if (h->ring->GetValidSize() < len) return 0;
        h->ring->Read(out, len, 0);
    } else {
        // The thread has put everything in: the last piece comes padded.
        if (h->ring->GetValidSize() == 0) return 0;
        std::memset(out, 0, static_cast<size_t>(len));
        if (h->decBits == 8) std::memset(out, 128, static_cast<size_t>(len));
        h->ring->Read(out, len, 0);
    }
    if (bytesPerSec > 0) h->audioSec.store(h->audioSec.load() + len / bytesPerSec);
    h->MadeRoom();
    return 1;
}

int32_t AVF_GetAudioUpTo(tagAVFReadObj* h, void* data, int32_t len)
{
    if (!h || !h->ring || len <= 0 || !data) return 0;
    // The end flag first: a last piece put in before it is then seen whole.
    const bool ended = h->audioEnded.load() != 0;
    const int32_t n = std::min(h->ring->GetValidSize(), len);
    if (n <= 0 || (n < len && !ended)) return 0;
    if (n == len) return AVF_GetAudio(h, data, len) ? len : 0;
    h->ring->Read(static_cast<uint8_t*>(data), n, 0);
    const double bytesPerSec = static_cast<double>(h->decChannels) * h->decRate * h->decBits / 8;
    if (bytesPerSec > 0) h->audioSec.store(h->audioSec.load() + n / bytesPerSec);
    h->MadeRoom();
    return n;
}

void AVF_StopDecode(tagAVFReadObj* h)
{
    if (!h) return;
    h->stop.store(true);
    // Joined before the queue, ring and decoders it uses go.
    JoinThreadLogged(&h->thread, 5000, "movie decode");
    h->threadStarted = false;
    if (h->queue) {
        FreeQueued(h->queue);
        delete h->queue;
        h->queue = nullptr;
    }
    for (AvfFrame* f : h->spare) FreeFrame(f);
    h->spare.clear();
    h->queuedSec.clear();
    h->pictureFailed.store(false);
    delete h->ring;
    h->ring = nullptr;
    avf::CloseDecoders(h);
}

void AVF_ReadClose(tagAVFReadObj* h)
{
    if (!h) return;
    h->ext.reset();  // its threads end while the handle is whole
    AVF_StopDecode(h);
    delete h;
}
