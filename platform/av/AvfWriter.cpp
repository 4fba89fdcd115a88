// Platform movie writer: H.264 (libx264) and AAC into an MPEG-4 file.
//
// Pictures are stamped trunc(1,000,000 / fps x frame number) microseconds
// (the picture track's time base is 1/1,000,000), sound blocks by the bytes
// before them. Encoding runs on the caller's thread (x264 adds its own
// threads), so the inputs are always ready.

#include "AvfInternal.h"
#include "AvfMovie.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BmpUtil.h"
#include "RingBuf.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int32_t kRingBytes = 192000;
constexpr int32_t kBlockFrames = 1024;
constexpr int32_t kDefaultAudioBitRate = 192000;
// x264's speed/size trade-off; the bit rate is fixed by the caller.
constexpr const char* kX264Preset = "veryfast";

}  // namespace

AVFormatContext* avf::NewMp4Output(const char* path, std::string& why)
{
    // The MPEG-4 file type whatever the extension (.mov and .m4a included).
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    AVFormatContext* oc = nullptr;
    const int err = avformat_alloc_output_context2(&oc, mp4, nullptr, path);
    if (err < 0 || !oc) {
        why = avf::FfmpegError("cannot make an MPEG-4 writer", err);
        return nullptr;
    }
    return oc;
}

int avf::OpenOutputFile(AVFormatContext* oc, const char* path)
{
    AVDictionary* opts = avf::FileOnlyOptions();
    const int err = avio_open2(&oc->pb, avf::FileUrl(path).c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
    av_dict_free(&opts);
    return err;
}

bool avf::H264SizeOk(int32_t width, int32_t height)
{
    return width >= 2 && height >= 2 && !(width & 1) && !(height & 1) && width <= 16384 && height <= 16384;
}

void avf::SetH264Params(AVCodecContext* c, AVFormatContext* oc, int32_t width, int32_t height, double fps,
                        int64_t bitRate, int32_t keyint)
{
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, 1000000};
    c->framerate = av_d2q(fps, 1000000);
    c->bit_rate = bitRate;
    if (keyint >= 1) c->gop_size = keyint;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_primaries = AVCOL_PRI_SMPTE170M;
    c->color_trc = AVCOL_TRC_SMPTE170M;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

AVCodecContext* avf::OpenX264(AVFormatContext* oc, int32_t width, int32_t height, double fps, int64_t bitRate,
                              double rateFactor, int32_t keyint, bool live, std::string& why)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        why = "no H.264 encoder in this FFmpeg";
        return nullptr;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) {
        why = "out of memory";
        return nullptr;
    }
    SetH264Params(c, oc, width, height, fps, bitRate, keyint);
    c->pix_fmt = AV_PIX_FMT_NV12;
    if (std::strcmp(codec->name, "libx264") == 0) {
        av_opt_set(c->priv_data, "preset", kX264Preset, 0);
        if (rateFactor > 0) {
            // Constant quality: each picture gets the bits its content needs
            // (a still screen next to none, full motion what keeps it at that
            // quality), where an average rate spent the same on both. The
            // rate stays as a ceiling over a second, so no content makes
            // the file larger than the rate the quality used to give.
            av_opt_set_double(c->priv_data, "crf", rateFactor, 0);
            c->bit_rate = 0;
            c->rc_max_rate = bitRate;
            c->rc_buffer_size = static_cast<int>(std::min<int64_t>(bitRate, INT32_MAX));
        }
        if (live) {
            // Frame threads (slice threads alone, as a zero-latency tuning
            // uses, cap a 1080p recording near 35 frames a second), one a
            // processor: with x264's own count, one and a half a processor,
            // each of the first two dozen 1080p pictures took 50-170 ms, and
            // the whole encode was slower and cost more CPU. No B-frames, so
            // packets still leave in presentation order and a packet's time
            // is its decoding time. The cost is a few frames held inside the
            // encoder, which the caller drains at the end.
            c->thread_count = avf::UsableProcessors();
            c->thread_type = FF_THREAD_FRAME;
            c->max_b_frames = 0;
        }
    }
    const int err = avcodec_open2(c, codec, nullptr);
    if (err < 0) {
        why = avf::FfmpegError("the H.264 encoder refused the settings", err);
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

AVCodecContext* avf::OpenAac(AVFormatContext* oc, int32_t rate, int32_t channels, int32_t abitrate, std::string& why)
{
    if (rate < 1 || rate > 384000 || channels < 1 || channels > 8) {
        why = "sound format " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
              " channels cannot be encoded";
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        why = "no AAC encoder in this FFmpeg";
        return nullptr;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) {
        why = "out of memory";
        return nullptr;
    }
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = rate;
    // Mono for one channel, stereo for two; wider sound gets its usual
    // layout (a stereo tag on more than two channels would not match them).
    if (channels == 1)
        c->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    else if (channels == 2)
        c->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    else
        av_channel_layout_default(&c->ch_layout, channels);
    c->bit_rate = abitrate < 0 ? kDefaultAudioBitRate : abitrate;
    c->time_base = AVRational{1, rate};
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int err = avcodec_open2(c, codec, nullptr);
    if (err < 0) {
        why = avf::FfmpegError("the AAC encoder refused the settings", err);
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

AVStream* avf::AddStream(AVFormatContext* oc, AVCodecContext* enc)
{
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, enc) < 0) return nullptr;
    st->time_base = enc->time_base;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) st->avg_frame_rate = enc->framerate;
    return st;
}

AVFrame* avf::NewNv12Frame(int32_t width, int32_t height, std::string& why)
{
    AVFrame* f = av_frame_alloc();
    if (!f) {
        why = "out of memory";
        return nullptr;
    }
    f->format = AV_PIX_FMT_NV12;
    f->width = width;
    f->height = height;
    f->color_range = AVCOL_RANGE_MPEG;
    f->colorspace = AVCOL_SPC_SMPTE170M;
    const int err = av_frame_get_buffer(f, 0);
    if (err < 0) {
        why = avf::FfmpegError("cannot allocate a picture", err);
        av_frame_free(&f);
    }
    return f;
}

int32_t avf::UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

SwsContext* avf::NewBgraToNv12(int32_t width, int32_t height, int32_t threads)
{
    SwsContext* s = sws_alloc_context();
    if (!s) return nullptr;
    av_opt_set_int(s, "srcw", width, 0);
    av_opt_set_int(s, "srch", height, 0);
    av_opt_set_int(s, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(s, "dstw", width, 0);
    av_opt_set_int(s, "dsth", height, 0);
    av_opt_set_int(s, "dst_format", AV_PIX_FMT_NV12, 0);
    av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(s, "threads", std::max(threads, 1), 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) {
        sws_freeContext(s);
        return nullptr;
    }
    return s;
}

bool avf::BgraToNv12(SwsContext* sws, const uint8_t* pixels, int32_t stride, AVFrame* dst)
{
    // The caller's rows are lent to swscale as a buffer it does not own
    // (a frame without one would be copied whole first).
    AVFrame* src = av_frame_alloc();
    if (!src) return false;
    src->format = AV_PIX_FMT_BGRA;
    src->width = dst->width;
    src->height = dst->height;
    src->data[0] = const_cast<uint8_t*>(pixels);
    src->linesize[0] = stride;
    src->buf[0] = av_buffer_create(
        src->data[0], static_cast<size_t>(stride) * static_cast<size_t>(dst->height), [](void*, uint8_t*) {}, nullptr,
        AV_BUFFER_FLAG_READONLY);
    const bool ok = src->buf[0] && sws_scale_frame(sws, dst, src) >= 0;
    av_frame_free(&src);
    return ok;
}

AVFrame* avf::NewAacFrame(AVCodecContext* enc, int32_t samples, std::string& why)
{
    AVFrame* f = av_frame_alloc();
    if (!f) {
        why = "out of memory";
        return nullptr;
    }
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
    f->nb_samples = samples;
    const int err = av_frame_get_buffer(f, 0);
    if (err < 0) {
        why = avf::FfmpegError("cannot allocate a sound block", err);
        av_frame_free(&f);
    }
    return f;
}

std::string avf::SendAacBlock(AVCodecContext* enc, AVFrame* frame, const uint8_t* pcm, int32_t channels, int64_t pts)
{
    int err = av_frame_make_writable(frame);
    if (err < 0) return avf::FfmpegError("cannot allocate a sound block", err);
    const auto* s = reinterpret_cast<const int16_t*>(pcm);
    const int n = frame->nb_samples;
    for (int c = 0; c < channels; ++c) {
        auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
        for (int i = 0; i < n; ++i) plane[i] = s[i * channels + c] * (1.0f / 32768.0f);
    }
    frame->pts = pts;
    err = avcodec_send_frame(enc, frame);
    return err < 0 ? avf::FfmpegError("the sound block was refused", err) : std::string();
}

avf::PcmBlocks::~PcmBlocks() { delete m_Ring; }

void avf::PcmBlocks::Start(int32_t ringBytes, int32_t blockBytes)
{
    m_Ring = new CRingBuf();
    m_Ring->AllocBuf(ringBytes);
    m_Block.resize(static_cast<size_t>(blockBytes));
}

bool avf::PcmBlocks::Put(const uint8_t* data, int32_t len, const std::function<bool(const uint8_t*)>& encode)
{
    const auto blockBytes = static_cast<int32_t>(m_Block.size());
    int32_t left = len;
    while (left > 0) {
        const int32_t n = std::min(left, m_Ring->GetFreeSize());
        if (n > 0 && m_Ring->Write(data, n, 0)) {
            data += n;
            left -= n;
        }
        while (m_Ring->GetValidSize() >= blockBytes) {
            m_Ring->Read(m_Block.data(), blockBytes, 0);
            if (!encode(m_Block.data())) return false;
        }
    }
    return true;
}

int32_t avf::PcmBlocks::Pending() const { return m_Ring ? m_Ring->GetValidSize() : 0; }

std::vector<uint8_t> avf::PcmBlocks::TakeRest()
{
    std::vector<uint8_t> rest(static_cast<size_t>(Pending()));
    if (!rest.empty()) m_Ring->Read(rest.data(), static_cast<int32_t>(rest.size()), 0);
    return rest;
}

std::string avf::EndAacSound(AVCodecContext* enc, const std::vector<uint8_t>& rest, int32_t channels, int64_t pts)
{
    const auto samples = static_cast<int32_t>(rest.size() / (static_cast<size_t>(channels) * 2));
    std::string why;
    if (samples > 0) {
        AVFrame* f = NewAacFrame(enc, samples, why);
        if (!f) return why;
        why = SendAacBlock(enc, f, rest.data(), channels, pts);
        av_frame_free(&f);
        if (!why.empty()) return why;
    }
    const int err = avcodec_send_frame(enc, nullptr);
    return err < 0 ? avf::FfmpegError("the end of the sound was refused", err) : std::string();
}

struct tagAVFWriteObj : avf::FirstFailure {
    std::string path;
    bool wantVideo = false;
    bool wantAudio = false;
    bool hardwareAsked = false;  // try the VA-API H.264 encoder first
    std::string encoderName;     // the H.264 encoder that runs
    std::string encoderNote;     // which one runs, and why not the hardware one
    bool started = false;
    bool headerWritten = false;

    AVFormatContext* oc = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVFrame* vframe = nullptr;
    // A YV12A picture of even size lies as the encoder's NV12 does: it is
    // handed over in the caller's memory (the encoder copies it in before
    // the write returns) instead of being copied into vframe first.
    AVFrame* borrowed = nullptr;
    AVFrame* aframe = nullptr;
    // The VA-API encoder takes pictures in the device's memory: vframe is
    // uploaded into hwFrame from the pool of hwFrames.
    AVBufferRef* hwDevice = nullptr;
    AVBufferRef* hwFrames = nullptr;
    AVFrame* hwFrame = nullptr;
    AVPacket* pkt = nullptr;
    // The newest picture packets are written late, so that at the close
    // the track can be made to last to the end of trailing NULL pictures:
    // the last packet sets the last sample's length, the latest-shown one
    // the end of the presentation. Longer than any reordering of x264.
    static constexpr size_t kHeldPackets = 24;
    std::deque<AVPacket*> heldVideo;
    int32_t lastPicture = -1;      // frame number of the last picture given
    SwsContext* toNv12 = nullptr;  // RGB32 to the encoder's NV12
    std::vector<uint8_t> yv12a;    // YV12S input turned into YV12A

    int32_t width = 0;
    int32_t height = 0;
    int32_t frameNumber = 0;
    double fps = 0;
    AVRational nominal{0, 1};  // the whole or NTSC rate fps stands for
    int32_t mode = 0;
    int64_t frameUs = 0;

    int32_t blockNumber = 0;
    int32_t blockLen = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 16;
    avf::PcmBlocks sound;

    ~tagAVFWriteObj()
    {
        sws_freeContext(toNv12);
        av_frame_free(&vframe);
        av_frame_free(&borrowed);
        av_frame_free(&aframe);
        av_frame_free(&hwFrame);
        av_packet_free(&pkt);
        for (AVPacket* p : heldVideo) av_packet_free(&p);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        av_buffer_unref(&hwFrames);
        av_buffer_unref(&hwDevice);
        if (oc) {
            if (oc->pb) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }
};

namespace {

// Presentation time in microseconds of picture number n.
int64_t PictureUs(const tagAVFWriteObj* h, int64_t n) { return static_cast<int64_t>(1000000.0 / h->fps * n); }

// A picture lasts until the next frame number's time, so that the track
// ends at the last time the frame numbers give (a whole number of frames at
// the asked rate, not one truncated microsecond short of it).
int64_t PictureDuration(const tagAVFWriteObj* h, int64_t pts)
{
    const int64_t n = std::llround(static_cast<double>(pts) * h->fps / 1000000.0);
    if (PictureUs(h, n) != pts) return h->frameUs;
    return PictureUs(h, n + 1) - pts;
}

// Moves every packet the encoder has ready into the file.
bool Drain(tagAVFWriteObj* h, AVCodecContext* enc, AVStream* st, int64_t durationInEnc)
{
    for (;;) {
        int err = avcodec_receive_packet(enc, h->pkt);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) {
            h->Fail(avf::FfmpegError("encoding failed", err));
            return false;
        }
        if (enc == h->venc && h->pkt->pts != AV_NOPTS_VALUE)
            h->pkt->duration = PictureDuration(h, h->pkt->pts);
        else if (h->pkt->duration <= 0 && durationInEnc > 0)
            h->pkt->duration = durationInEnc;
        av_packet_rescale_ts(h->pkt, enc->time_base, st->time_base);
        h->pkt->stream_index = st->index;
        if (enc == h->venc) {
            AVPacket* keep = av_packet_alloc();
            if (!keep) {
                h->Fail("out of memory");
                return false;
            }
            av_packet_move_ref(keep, h->pkt);
            h->heldVideo.push_back(keep);
            if (h->heldVideo.size() <= tagAVFWriteObj::kHeldPackets) continue;
            AVPacket* out = h->heldVideo.front();
            h->heldVideo.pop_front();
            err = av_interleaved_write_frame(h->oc, out);
            av_packet_free(&out);
        } else {
            err = av_interleaved_write_frame(h->oc, h->pkt);
        }
        if (err < 0) {
            h->Fail(avf::FfmpegError("writing the file failed", err));
            return false;
        }
    }
}

// Writes the held picture packets, the track lasting to the end of the NULL
// pictures given after the last real one.
bool WriteHeldVideo(tagAVFWriteObj* h)
{
    if (h->heldVideo.empty()) return true;
    const int64_t gap = PictureUs(h, h->frameNumber) - PictureUs(h, h->lastPicture + 1);
    if (gap > 0) {
        const int64_t extra = av_rescale_q(gap, AVRational{1, 1000000}, h->vst->time_base);
        AVPacket* latest = h->heldVideo.front();
        for (AVPacket* p : h->heldVideo)
            if (p->pts > latest->pts) latest = p;
        latest->duration += extra;
        if (h->heldVideo.back() != latest) h->heldVideo.back()->duration += extra;
    }
    while (!h->heldVideo.empty()) {
        AVPacket* out = h->heldVideo.front();
        h->heldVideo.pop_front();
        const int err = av_interleaved_write_frame(h->oc, out);
        av_packet_free(&out);
        if (err < 0) {
            h->Fail(avf::FfmpegError("writing the file failed", err));
            return false;
        }
    }
    return true;
}

// The settings both H.264 encoders get.
void SetVideoEncoderParams(tagAVFWriteObj* h, AVCodecContext* c, int32_t quality, int32_t bitrate, int32_t keyint)
{
    avf::SetH264Params(c, h->oc, h->width, h->height, h->fps,
                       AvfVideoBitRate(quality, bitrate, h->width, h->height, h->fps), keyint);
}

// The VA-API encoder on the first render device, with its own picture pool;
// false with the reason when it cannot run (then nothing of it is kept).
bool OpenHardwareEncoder(tagAVFWriteObj* h, int32_t quality, int32_t bitrate, int32_t keyint, std::string& why)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
    if (!codec) {
        why = "this FFmpeg has no h264_vaapi";
        return false;
    }
    int err = av_hwdevice_ctx_create(&h->hwDevice, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
    if (err < 0) {
        why = avf::FfmpegError("no VA-API device", err);
        return false;
    }
    h->hwFrames = av_hwframe_ctx_alloc(h->hwDevice);
    if (h->hwFrames) {
        auto* fc = reinterpret_cast<AVHWFramesContext*>(h->hwFrames->data);
        fc->format = AV_PIX_FMT_VAAPI;
        fc->sw_format = AV_PIX_FMT_NV12;
        fc->width = h->width;
        fc->height = h->height;
        fc->initial_pool_size = 20;
        err = av_hwframe_ctx_init(h->hwFrames);
    }
    AVCodecContext* c = nullptr;
    if (h->hwFrames && err >= 0) c = avcodec_alloc_context3(codec);
    if (c) {
        SetVideoEncoderParams(h, c, quality, bitrate, keyint);
        c->pix_fmt = AV_PIX_FMT_VAAPI;
        c->hw_frames_ctx = av_buffer_ref(h->hwFrames);
        err = c->hw_frames_ctx ? avcodec_open2(c, codec, nullptr) : AVERROR(ENOMEM);
    }
    h->hwFrame = av_frame_alloc();
    if (!h->hwFrames || !c || !h->hwFrame || err < 0) {
        why = err < 0 ? avf::FfmpegError("the VA-API encoder refused the settings", err) : "out of memory";
        avcodec_free_context(&c);
        av_frame_free(&h->hwFrame);
        av_buffer_unref(&h->hwFrames);
        av_buffer_unref(&h->hwDevice);
        return false;
    }
    h->venc = c;
    return true;
}

bool OpenVideo(tagAVFWriteObj* h, int32_t quality, int32_t bitrate, int32_t keyint)
{
    if (!avf::H264SizeOk(h->width, h->height)) {
        h->Fail("picture size " + std::to_string(h->width) + "x" + std::to_string(h->height) +
                " cannot be encoded (even sizes from 2 to 16384)");
        return false;
    }
    if (!AVF_WriteFpsOk(h->fps)) {
        h->Fail("frame rate out of range");
        return false;
    }
    std::string why;
    if (h->hardwareAsked && OpenHardwareEncoder(h, quality, bitrate, keyint, why)) {
        h->encoderName = "h264_vaapi";
        h->encoderNote = "H.264 encoder: h264_vaapi (VA-API hardware)";
    } else {
        std::string refusal;
        h->venc = avf::OpenX264(h->oc, h->width, h->height, h->fps,
                                AvfVideoBitRate(quality, bitrate, h->width, h->height, h->fps), 0, keyint, false,
                                refusal);
        if (!h->venc) {
            h->Fail(refusal);
            return false;
        }
        h->encoderName = h->venc->codec->name;
        h->encoderNote = "H.264 encoder: " + h->encoderName;
        if (h->hardwareAsked) h->encoderNote += " (hardware encoding asked for, not available: " + why + ")";
    }
    h->vst = avf::AddStream(h->oc, h->venc);
    if (!h->vst) {
        h->Fail("cannot add the picture track");
        return false;
    }
    if (h->nominal.num > 0) {
        // The track counts in frames of that rate (the muxer takes a
        // multiple of it as its clock): the microsecond stamps, cut down,
        // round to whole frames, and the file states the fraction.
        h->vst->time_base = AVRational{h->nominal.den, h->nominal.num};
        h->vst->avg_frame_rate = h->nominal;
    }
    h->vframe = avf::NewNv12Frame(h->width, h->height, why);
    if (!h->vframe) {
        h->Fail(why);
        return false;
    }
    h->frameUs = static_cast<int64_t>(1000000.0 / h->fps);
    return true;
}

bool OpenAudio(tagAVFWriteObj* h, int32_t abitrate)
{
    std::string why;
    h->aenc = avf::OpenAac(h->oc, h->rate, h->channels, abitrate, why);
    if (!h->aenc) {
        h->Fail(why);
        return false;
    }
    h->ast = avf::AddStream(h->oc, h->aenc);
    if (!h->ast) {
        h->Fail("cannot add the sound track");
        return false;
    }
    h->aframe = avf::NewAacFrame(h->aenc, kBlockFrames, why);
    if (!h->aframe) {
        h->Fail(why);
        return false;
    }
    return true;
}

// The caller's YV12A picture as an NV12 frame of the encoder, without a copy.
// The buffer's free does nothing: the memory stays the caller's.
AVFrame* BorrowYv12a(tagAVFWriteObj* h, const uint8_t* pixels)
{
    AVFrame* f = h->borrowed;
    av_frame_unref(f);
    const int32_t w = h->width;
    const int32_t hh = h->height;
    auto* px = const_cast<uint8_t*>(pixels);
    f->buf[0] = av_buffer_create(
        px, w * hh * 3 / 2, [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!f->buf[0]) return nullptr;
    f->format = AV_PIX_FMT_NV12;
    f->width = w;
    f->height = hh;
    f->color_range = AVCOL_RANGE_MPEG;
    f->colorspace = AVCOL_SPC_SMPTE170M;
    f->data[0] = px;
    f->data[1] = px + static_cast<int64_t>(w) * hh;
    f->linesize[0] = w;
    f->linesize[1] = w;
    return f;
}

// Encodes one block (kBlockFrames frames of 16-bit PCM).
bool EncodeBlock(tagAVFWriteObj* h, const uint8_t* block)
{
    // Stamped by the bytes before the block: block number x block length
    // bytes at channels x 2 bytes per sample frame.
    const int64_t pts = static_cast<int64_t>(h->blockNumber) * h->blockLen / (h->channels * 2);
    const std::string why = avf::SendAacBlock(h->aenc, h->aframe, block, h->channels, pts);
    if (!why.empty()) {
        h->Fail(why);
        return false;
    }
    ++h->blockNumber;
    return Drain(h, h->aenc, h->ast, kBlockFrames);
}

}  // namespace

int64_t AvfVideoBitRate(int32_t quality, int32_t bitrate, int32_t width, int32_t height, double fps)
{
    if (bitrate >= 1) return bitrate;
    // One unit in the last place below the double nearest 0.00175 (what
    // 0.175 * 0.01 gives); the products are taken in this order.
    const double k = 0.0017499999999999998;
    const double v = (quality * k + 0.05) * width * height * fps;
    if (!(v > 0) || !std::isfinite(v)) return 0;
    return static_cast<int64_t>(std::min(v, 9.0e15));
}

int32_t AVF_WriteFpsOk(double fps)
{
    // A picture lasts up to one microsecond more than 1,000,000 / fps (the
    // times are truncated); the muxer takes durations up to INT_MAX.
    return fps > 0 && fps <= 1000 && std::isfinite(fps) && 1000000.0 / fps + 1.0 <= 2147483647.0 ? 1 : 0;
}

int32_t AVF_NominalFrameRate(double fps, int32_t* num, int32_t* den)
{
    if (!(fps > 0) || !std::isfinite(fps) || fps > 1.0e6) return 0;
    const double period = 1.0e6 / fps;  // microseconds
    // Within the microsecond a frame time stored in whole microseconds loses,
    // and within 0.02 % (a rate given with more digits stays as given).
    auto near = [&](double q) { return std::fabs(period - 1.0e6 / q) < std::min(1.0, period * 2.0e-4); };
    const double whole = std::round(fps);
    const double ntsc = std::round(fps * 1.001);
    if (whole >= 1 && near(whole)) {
        *num = static_cast<int32_t>(whole);
        *den = 1;
        return 1;
    }
    if (ntsc >= 1 && near(ntsc * 1000.0 / 1001.0)) {
        *num = static_cast<int32_t>(ntsc) * 1000;
        *den = 1001;
        return 1;
    }
    return 0;
}

tagAVFWriteObj* AVF_WriteOpen(const char* path, uint8_t video, int32_t width, int32_t height, int32_t quality,
                              int32_t bitrate, int32_t keyint, uint8_t audio, int32_t rate, int32_t channels,
                              int32_t abitrate, double fps)
{
    return avf::WriteOpen(path, video, width, height, quality, bitrate, keyint, audio, rate, channels, abitrate, fps,
                          false);
}

const char* avf::WriterEncoderNote(const tagAVFWriteObj* h) { return h ? h->encoderNote.c_str() : ""; }

const char* avf::WriterEncoderName(const tagAVFWriteObj* h) { return h ? h->encoderName.c_str() : ""; }

tagAVFWriteObj* avf::WriteOpen(const char* path, uint8_t video, int32_t width, int32_t height, int32_t quality,
                               int32_t bitrate, int32_t keyint, uint8_t audio, int32_t rate, int32_t channels,
                               int32_t abitrate, double fps, bool hardware)
{
    avf::InitFfmpegLogging();
    avf::SetLastError("");
    auto* h = new tagAVFWriteObj();
    h->hardwareAsked = hardware;
    h->path = path ? path : "";
    h->wantVideo = video != 0;
    h->wantAudio = audio != 0;
    h->width = width;
    h->height = height;
    h->fps = fps;
    // A whole or NTSC rate is written as that fraction: the pictures are
    // stamped at its exact frame times.
    if (AVF_NominalFrameRate(fps, &h->nominal.num, &h->nominal.den)) h->fps = av_q2d(h->nominal);
    h->rate = rate;
    h->channels = channels;
    h->blockLen = channels * 2048;
    if (!path || !*path) {
        h->Fail("no file name");
        return h;
    }
    if (!h->wantVideo && !h->wantAudio) {
        h->Fail("neither pictures nor sound to write");
        return h;
    }
    std::string why;
    h->oc = avf::NewMp4Output(path, why);
    if (!h->oc) {
        h->Fail(why);
        return h;
    }
    h->pkt = av_packet_alloc();
    if (!h->pkt) {
        h->Fail("out of memory");
        return h;
    }
    if (h->wantVideo && !OpenVideo(h, quality, bitrate, keyint)) return h;
    if (h->wantAudio && !OpenAudio(h, abitrate)) return h;
    const int err = avf::OpenOutputFile(h->oc, path);
    if (err < 0) {
        h->Fail(avf::FfmpegError("cannot create the file", err));
        return h;
    }
    return h;
}

int32_t AVF_StartEncode(tagAVFWriteObj* h, int32_t mode)
{
    if (!h) return 0;
    if (h->Failed()) {
        avf::SetLastError(h->error);
        return 0;
    }
    if (h->started) return 1;
    h->started = true;
    if (h->venc) {
        h->mode = mode;
        if (mode == 1) h->yv12a.resize(static_cast<size_t>(AvfFrameBytes(3, h->width, h->height)));
        if (mode == 3 && ((h->width | h->height) & 1) == 0) {
            h->borrowed = av_frame_alloc();
            if (!h->borrowed) {
                h->Fail("out of memory");
                return 0;
            }
        }
        // RGB32 of odd size goes through swscale (the pixel library's 4:2:0
        // encode writes whole 2 x 2 blocks only); every other RGB32 picture
        // is encoded once, in the library's convention, into the NV12 picture.
        const bool rgb = mode != 1 && mode != 3;
        const bool odd = ((h->width | h->height) & 1) != 0;
        if (rgb && !odd) h->yv12a.resize(static_cast<size_t>(AvfFrameBytes(3, h->width, h->height)));
        if (rgb && odd)
            h->toNv12 = sws_getContext(h->width, h->height, AV_PIX_FMT_BGRA, h->width, h->height, AV_PIX_FMT_NV12,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (rgb && odd && !h->toNv12) {
            h->Fail("cannot set up the picture conversion");
            return 0;
        }
    }
    if (h->aenc) {
        h->sound.Start(kRingBytes, h->blockLen);
    }
    // The movie's clock in microseconds (the default counts milliseconds):
    // the edit lists that trim the sound's priming and the end of its last
    // frame then say its length to the sample.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movie_timescale", "1000000", 0);
    const int err = avformat_write_header(h->oc, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        h->Fail(avf::FfmpegError("cannot write the file header", err));
        return 0;
    }
    h->headerWritten = true;
    return 1;
}

int32_t AVF_WriteVideoReady(tagAVFWriteObj* h) { return h && h->wantVideo ? 1 : 0; }

int32_t AVF_WriteAudioReady(tagAVFWriteObj* h) { return h && h->wantAudio ? 1 : 0; }

int32_t AVF_WriteVideo(tagAVFWriteObj* h, const void* pixels)
{
    if (!h) return 0;
    if (!h->wantVideo) {
        avf::SetLastError("the writer has no picture track");
        return 0;
    }
    if (h->Failed() || !h->headerWritten) {
        if (!h->Failed()) h->Fail("writing before the start");
        avf::SetLastError(h->error);
        return 0;
    }
    const int64_t pts = PictureUs(h, h->frameNumber);
    if (!pixels) {
        ++h->frameNumber;  // a gap of one frame time
        return 1;
    }
    AVFrame* f = h->vframe;
    int err = 0;
    if (h->borrowed) {
        f = BorrowYv12a(h, static_cast<const uint8_t*>(pixels));
        if (!f) {
            h->Fail("out of memory");
            return 0;
        }
    } else if ((err = av_frame_make_writable(f)) < 0) {
        h->Fail(avf::FfmpegError("cannot allocate a picture", err));
        return 0;
    }
    const int32_t w = h->width;
    const int32_t hh = h->height;
    const auto* src = static_cast<const uint8_t*>(pixels);
    // The internal YUV (that of the picture with red and blue exchanged)
    // becomes the true YUV of the encoder's NV12: straight into the picture
    // when its rows lie as YV12A rows do and the conversion writes every
    // row (even sizes), else through a YV12A frame.
    const bool direct = h->mode == 1 && (w & 1) == 0 && (hh & 1) == 0 && f->linesize[0] == w && f->linesize[1] == w;
    const bool rgb = h->mode != 1 && h->mode != 3;
    if (rgb && !h->toNv12) {
        // The picture's one conversion: RGB32 to the BT.601 studio-range YUV
        // of the platform roles, in the rows of the encoder's NV12 picture or
        // of a YV12A frame copied into it below.
        auto* px = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(src));
        if (f->linesize[0] == w && f->linesize[1] == w) {
            CBmpUtil::RGBtoYV12A(px, w, hh, f->data[0], f->data[1], 0);
        } else {
            CBmpUtil::RGBtoYV12A(px, w, hh, h->yv12a.data(), 0);
            src = h->yv12a.data();
        }
    }
    const bool encoded = rgb && !h->toNv12;
    if (h->borrowed) {
        // The caller's picture is the frame.
    } else if (h->mode == 1) {
        auto* y = const_cast<uint8_t*>(src);
        uint8_t* cb = y + static_cast<int64_t>(w) * hh;
        uint8_t* cr = cb + static_cast<int64_t>(w / 2) * (hh / 2);
        if (direct) {
            CBmpUtil::YV12toYV12A(y, cb, cr, f->data[0], f->data[1], w, hh, w, hh, 0);
        } else {
            CBmpUtil::YV12toYV12A(y, cb, cr, h->yv12a.data(), w, hh, w, hh, 0);
            src = h->yv12a.data();
        }
    }
    if (h->borrowed || direct || (encoded && src == pixels)) {
        // Converted into the picture above, or the caller's picture itself.
    } else if (h->mode == 1 || h->mode == 3 || encoded) {
        // YV12A is the encoder's NV12: copied as it stands.
        for (int32_t y = 0; y < hh; ++y)
            std::memcpy(f->data[0] + static_cast<int64_t>(y) * f->linesize[0], src + static_cast<int64_t>(y) * w,
                        static_cast<size_t>(w));
        const uint8_t* uv = src + static_cast<int64_t>(w) * hh;
        const int32_t uvRow = w & ~1;
        for (int32_t y = 0; y < hh / 2; ++y)
            std::memcpy(f->data[1] + static_cast<int64_t>(y) * f->linesize[1], uv + static_cast<int64_t>(y) * uvRow,
                        static_cast<size_t>(uvRow));
    } else {
        const uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
        const int inStride[4] = {w * 4, 0, 0, 0};
        sws_scale(h->toNv12, in, inStride, 0, hh, f->data, f->linesize);
    }
    f->pts = pts;
    f->pkt_duration = h->frameUs;
    if (h->hwFrames) {
        // Into the device's memory for the hardware encoder.
        av_frame_unref(h->hwFrame);
        err = av_hwframe_get_buffer(h->hwFrames, h->hwFrame, 0);
        if (err >= 0) err = av_hwframe_transfer_data(h->hwFrame, f, 0);
        if (err < 0) {
            h->Fail(avf::FfmpegError("cannot hand the picture to the VA-API encoder", err));
            return 0;
        }
        h->hwFrame->pts = pts;
        h->hwFrame->pkt_duration = h->frameUs;
        f = h->hwFrame;
    }
    err = avcodec_send_frame(h->venc, f);
    if (err < 0) {
        if (h->borrowed) av_frame_unref(h->borrowed);
        h->Fail(avf::FfmpegError("the picture was refused", err));
        return 0;
    }
    const bool drained = Drain(h, h->venc, h->vst, h->frameUs);
    if (h->borrowed) {
        // Taking the packets makes the encoder take the picture in; one it
        // still held would be read after the caller has moved on, so the
        // encoder is then flushed before the write returns.
        if (av_buffer_get_ref_count(h->borrowed->buf[0]) > 1) {
            if (avcodec_send_frame(h->venc, nullptr) >= 0) Drain(h, h->venc, h->vst, h->frameUs);
            av_frame_unref(h->borrowed);
            h->Fail("the encoder kept the picture after the write");
            return 0;
        }
        av_frame_unref(h->borrowed);
    }
    if (!drained) return 0;
    h->lastPicture = h->frameNumber;
    ++h->frameNumber;
    return 1;
}

int32_t AVF_WriteAudio(tagAVFWriteObj* h, const void* data, int32_t len)
{
    if (!h) return 0;
    if (!h->wantAudio) {
        avf::SetLastError("the writer has no sound track");
        return 0;
    }
    if (h->Failed() || !h->headerWritten) {
        if (!h->Failed()) h->Fail("writing before the start");
        avf::SetLastError(h->error);
        return 0;
    }
    if (len <= 0) return 1;
    if (!data) return 0;
    return h->sound.Put(static_cast<const uint8_t*>(data), len,
                        [h](const uint8_t* block) { return EncodeBlock(h, block); })
               ? 1
               : 0;
}

int32_t AVF_WriteClose(tagAVFWriteObj* h)
{
    if (!h) return 0;
    if (h->headerWritten) {
        // Even after a failed write the file is finished with what it got,
        // so that it stays playable; the close then reports the failure.
        if (h->venc && avcodec_send_frame(h->venc, nullptr) >= 0) Drain(h, h->venc, h->vst, h->frameUs);
        if (h->venc) WriteHeldVideo(h);
        if (h->aenc) {
            // The sound under one block goes out too: the track is as long
            // as the sound given.
            const int64_t pts = static_cast<int64_t>(h->blockNumber) * h->blockLen / (h->channels * 2);
            const std::string why = avf::EndAacSound(h->aenc, h->sound.TakeRest(), h->channels, pts);
            if (why.empty())
                Drain(h, h->aenc, h->ast, kBlockFrames);
            else
                h->Fail(why);
        }
        const int err = av_write_trailer(h->oc);
        if (err < 0) h->Fail(avf::FfmpegError("cannot finish the file", err));
    } else if (!h->Failed()) {
        h->Fail("closed before the start");
    }
    const bool ok = !h->Failed();
    if (!ok) avf::SetLastError(h->error);
    const bool created = h->oc && h->oc->pb;
    const bool removeFile = created && !h->headerWritten;
    const std::string path = h->path;
    delete h;
    // A file that never got its header holds nothing a player could read.
    if (removeFile) std::remove(path.c_str());
    return ok ? 1 : 0;
}
