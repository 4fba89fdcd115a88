// The recorder's MPEG-4 writer over FFmpeg (libx264 at preset veryfast and a
// constant rate factor from the quality, with frame threads and no B-frames:
// picture packets leave the encoder in time order, a few pictures late;
// AAC), written as a fragmented MP4 so the file plays at any moment, and
// rewritten with one index at the end once finished. Picture times are
// microseconds in a 1/1,000,000 base, or on the frame rate's slots when the
// caller keeps the rate.
//
// The movie ends at the last picture's time: each picture packet is held
// until the next one gives its duration, and the last one lasts 1 us. A
// sound packet is held until a picture at or after its start time has been
// given, so sound beyond the last picture never reaches the file.

#include "RecMp4Writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "AvfInternal.h"
#include "AvfMovie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int32_t kRingBytes = 192000;
constexpr int32_t kBlockFrames = 1024;
constexpr AVRational kMicro{1, 1000000};
// Pictures of about this long make one fragment of the file.
constexpr int64_t kFragmentUs = 500000;

}  // namespace

struct tagRecMP4WriteObj : avf::FirstFailure {
    // The movie file (in place of an asset writer) and its two inputs.
    std::string path;
    AVFormatContext* oc = nullptr;
    AVCodecContext* audioIn = nullptr;
    AVCodecContext* videoIn = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    SwsContext* adaptor = nullptr;  // BGRA rows into the encoder's NV12
    AVFrame* vframe = nullptr;
    AVFrame* aframe = nullptr;
    AVPacket* pkt = nullptr;
    bool headerWritten = false;
    // The header and every packet handed to the file: what the file holds
    // once the output buffers (a few hundred kB) reach the disk.
    int64_t bytesOut = 0;

    int64_t videoBitRate = 0;  // as configured (x264 keeps it in kb/s)
    double rateFactor = 0;     // x264's constant rate factor; 0: the average rate
    int32_t width = 0;
    int32_t height = 0;
    int32_t framesWritten = 0;
    double fps = 0;
    uint32_t inputMode = 0;
    int64_t lastFrameTime = 0;        // ms as given with the latest picture
    int64_t fragmentStartUs = 0;      // the first picture of the open fragment
    int32_t picturesInFragment = 0;   // picture packets given to the open one
    int64_t soundPacketsOut = 0;      // sound packets given to the file
    int64_t completeBytes = 0;        // the file up to the last whole fragment
    int64_t lastPictureUs = -1;       // stamp of the latest picture encoded
    AVPacket* heldVideo = nullptr;    // waits for the next picture's time
    std::deque<AVPacket*> heldAudio;  // wait for a picture at their start
    // With RecMP4_KeepFrameRate: one slot of the frame rate, the slot of
    // the latest picture.
    AVRational slot{0, 1};
    int64_t lastSlot = -1;

    int32_t soundBlocksWritten = 0;
    int32_t blockBytes = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bits = 16;
    avf::PcmBlocks sound;  // the sound ring and the block being sent

    ~tagRecMP4WriteObj()
    {
        sws_freeContext(adaptor);
        av_frame_free(&vframe);
        av_frame_free(&aframe);
        av_packet_free(&pkt);
        av_packet_free(&heldVideo);
        for (AVPacket* p : heldAudio) av_packet_free(&p);
        avcodec_free_context(&videoIn);
        avcodec_free_context(&audioIn);
        if (oc) {
            if (oc->pb) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }
};

namespace {

bool WritePacket(tagRecMP4WriteObj* h, AVPacket* p)
{
    const int64_t bytes = p->size;
    int err = av_interleaved_write_frame(h->oc, p);
    // Each packet goes to the disk at once: the file's size follows the
    // recording (a size limit looks at it) and a full disk is seen now, not
    // when a few hundred kB of buffer are written. The file's own write
    // errors are kept in its I/O context.
    if (err >= 0 && h->oc->pb) {
        avio_flush(h->oc->pb);
        if (h->oc->pb->error < 0) err = h->oc->pb->error;
    }
    if (err < 0) {
        h->Fail(avf::FfmpegError("writing the file failed", err));
        return false;
    }
    // The packets so far, or what the file holds when its fragments (with
    // their own headers) have reached it.
    h->bytesOut = std::max<int64_t>(h->bytesOut + bytes, h->oc->pb ? avio_tell(h->oc->pb) : 0);
    return true;
}

// Sound packets whose start is at or before the latest picture go out.
bool ReleaseAudio(tagRecMP4WriteObj* h)
{
    while (!h->heldAudio.empty()) {
        AVPacket* p = h->heldAudio.front();
        if (h->vst && av_rescale_q(p->pts, h->ast->time_base, kMicro) > h->lastPictureUs) break;
        h->heldAudio.pop_front();
        const bool ok = WritePacket(h, p);
        av_packet_free(&p);
        if (!ok) return false;
        ++h->soundPacketsOut;
    }
    return true;
}

// Ends the open fragment: it is closed and on disk, so a cut from here on
// loses only what comes after it. Only a fragment that holds a picture
// counts as complete (the encoder keeps the first pictures a while).
bool CloseFragment(tagRecMP4WriteObj* h)
{
    // Packets waiting in the muxer's interleaving queue join this fragment.
    int err = av_interleaved_write_frame(h->oc, nullptr);
    if (err >= 0) err = av_write_frame(h->oc, nullptr);
    // The first flush writes only the index (made once the sound's start is
    // known); the second the fragment.
    if (err >= 0 && h->completeBytes == 0) err = av_write_frame(h->oc, nullptr);
    if (err >= 0) {
        avio_flush(h->oc->pb);
        if (h->oc->pb->error < 0) err = h->oc->pb->error;
    }
    if (err < 0) {
        h->Fail(avf::FfmpegError("writing the file failed", err));
        return false;
    }
    h->picturesInFragment = 0;
    h->completeBytes = avio_tell(h->oc->pb);
    h->bytesOut = std::max(h->bytesOut, h->completeBytes);
    return true;
}

// A picture packet into the file, after closing the open fragment when it
// spans enough time. The first fragment closes as soon as it holds a
// picture (and the sound's start, which the index needs): a recording cut
// within its first half second, or whose first pictures alone outgrow the
// disk, still leaves a picture that plays.
bool WritePicture(tagRecMP4WriteObj* h, AVPacket* p)
{
    const int64_t us = av_rescale_q(p->pts, h->vst->time_base, kMicro);
    const bool first = h->completeBytes == 0 && (!h->ast || h->soundPacketsOut > 0);
    const bool due = first || us - h->fragmentStartUs >= kFragmentUs;
    if (h->picturesInFragment > 0 && due) {
        if (!CloseFragment(h)) return false;
    }
    if (h->picturesInFragment == 0) h->fragmentStartUs = us;
    if (!WritePacket(h, p)) return false;
    ++h->picturesInFragment;
    return true;
}

// Moves every packet the encoder has ready into the file or the holds.
bool Drain(tagRecMP4WriteObj* h, AVCodecContext* enc)
{
    const bool video = enc == h->videoIn;
    AVStream* st = video ? h->vst : h->ast;
    for (;;) {
        const int err = avcodec_receive_packet(enc, h->pkt);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) {
            h->Fail(avf::FfmpegError("encoding failed", err));
            return false;
        }
        if (!video && h->pkt->duration <= 0) h->pkt->duration = kBlockFrames;
        av_packet_rescale_ts(h->pkt, enc->time_base, st->time_base);
        h->pkt->stream_index = st->index;
        AVPacket* keep = av_packet_alloc();
        if (!keep) {
            h->Fail("out of memory");
            return false;
        }
        av_packet_move_ref(keep, h->pkt);
        if (!video) {
            h->heldAudio.push_back(keep);
            continue;
        }
        AVPacket* prev = h->heldVideo;
        h->heldVideo = keep;
        if (prev) {
            prev->duration = std::max<int64_t>(1, keep->pts - prev->pts);
            const bool ok = WritePicture(h, prev);
            av_packet_free(&prev);
            if (!ok) return false;
        }
    }
}

bool Usable(tagRecMP4WriteObj* h)
{
    if (!h) return false;
    if (h->Failed() || !h->headerWritten) {
        if (!h->Failed()) h->Fail("writing before the start");
        avf::SetLastError(h->error);
        return false;
    }
    return true;
}

bool EncodeBlock(tagRecMP4WriteObj* h, const uint8_t* block)
{
    // Bytes before the block over bytes per second: exact sample counts.
    const int64_t pts = static_cast<int64_t>(h->blockBytes) * h->soundBlocksWritten / (h->channels * 2);
    const std::string why = avf::SendAacBlock(h->audioIn, h->aframe, block, h->channels, pts);
    if (!why.empty()) {
        h->Fail(why);
        return false;
    }
    ++h->soundBlocksWritten;
    return Drain(h, h->audioIn) && ReleaseAudio(h);
}

// The sound track's encoder delay and the end of the sound given, in sample
// frames: a fragmented file keeps neither (its sound starts with the
// encoder's priming, and its last packet lasts a whole frame).
struct SoundSpan {
    int32_t rate = 0;
    int64_t priming = 0;
    int64_t end = -1;  // -1: no sound track
};

// A finished recording is rewritten once as an ordinary MPEG-4 file (one
// index at the end, as players and tools count frames by it), through a
// file beside it that replaces it only when complete: the fragmented file
// stays when the rewrite cannot be made (a full disk). The sound gets back
// its start and end trims: its priming before time zero (the file's edit
// list skips it, so the sound keeps its place under the pictures) and its
// last packet cut to the end of the sound given.
void Defragment(const std::string& path, const SoundSpan& sound, int64_t lastPictureUs)
{
    AVFormatContext* in = nullptr;
    AVDictionary* inOpts = avf::FileOnlyOptions();
    const int openErr = avformat_open_input(&in, avf::FileUrl(path).c_str(), nullptr, &inOpts);
    av_dict_free(&inOpts);
    if (openErr < 0) return;
    const std::string tmp = path + ".rewrite~";
    AVFormatContext* out = nullptr;
    std::string why;
    bool ok = avformat_find_stream_info(in, nullptr) >= 0 && (out = avf::NewMp4Output(tmp.c_str(), why)) != nullptr;
    for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
        AVStream* o = avformat_new_stream(out, nullptr);
        ok = o && avcodec_parameters_copy(o->codecpar, in->streams[i]->codecpar) >= 0;
        if (ok) {
            o->codecpar->codec_tag = 0;
            o->time_base = in->streams[i]->time_base;
        }
    }
    ok = ok && avf::OpenOutputFile(out, tmp.c_str()) >= 0;
    bool opened = ok;
    if (ok) {
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "movie_timescale", "1000000", 0);
        ok = avformat_write_header(out, &opts) >= 0;
        av_dict_free(&opts);
    }
    AVPacket* pkt = ok ? av_packet_alloc() : nullptr;
    // The last picture lasts lastPictureUs, as written: each picture waits
    // for the next.
    AVPacket* held = ok ? av_packet_alloc() : nullptr;
    // The last sound packet waits for its end trim.
    AVPacket* heldSound = ok ? av_packet_alloc() : nullptr;
    ok = ok && pkt && held && heldSound;
    bool holding = false;
    bool holdingSound = false;
    const bool trimSound = sound.end >= 0 && sound.rate > 0;
    int64_t firstSound = AV_NOPTS_VALUE;  // the priming's time in the file
    while (ok) {
        const int err = av_read_frame(in, pkt);
        if (err == AVERROR_EOF) break;
        if (err < 0) {
            ok = false;
            break;
        }
        const unsigned i = static_cast<unsigned>(pkt->stream_index);
        if (i < out->nb_streams) {
            av_packet_rescale_ts(pkt, in->streams[i]->time_base, out->streams[i]->time_base);
            pkt->pos = -1;
            if (out->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                if (holding) ok = av_interleaved_write_frame(out, held) >= 0;
                av_packet_move_ref(held, pkt);
                holding = true;
            } else if (trimSound && out->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                // The first packet is the encoder's first, which starts the
                // priming before time zero.
                if (firstSound == AV_NOPTS_VALUE)
                    firstSound = pkt->pts +
                                 av_rescale_q(sound.priming, AVRational{1, sound.rate}, out->streams[i]->time_base);
                if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= firstSound;
                if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= firstSound;
                if (holdingSound) ok = av_interleaved_write_frame(out, heldSound) >= 0;
                av_packet_move_ref(heldSound, pkt);
                holdingSound = true;
            } else {
                ok = av_interleaved_write_frame(out, pkt) >= 0;
            }
        }
        av_packet_unref(pkt);
    }
    if (ok && holding) {
        held->duration = std::max<int64_t>(1, av_rescale_q(lastPictureUs, kMicro,
                                                           out->streams[held->stream_index]->time_base));
        ok = av_interleaved_write_frame(out, held) >= 0;
    }
    if (ok && holdingSound) {
        const int64_t end = av_rescale_q(sound.end, AVRational{1, sound.rate},
                                         out->streams[heldSound->stream_index]->time_base);
        if (end > heldSound->pts && heldSound->pts + heldSound->duration > end)
            heldSound->duration = end - heldSound->pts;
        ok = av_interleaved_write_frame(out, heldSound) >= 0;
    }
    av_packet_free(&heldSound);
    av_packet_free(&held);
    av_packet_free(&pkt);
    ok = ok && av_write_trailer(out) >= 0;
    if (out) {
        if (opened && out->pb) ok = avio_closep(&out->pb) >= 0 && ok;
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return;
    std::remove(tmp.c_str());
}

}  // namespace

tagRecMP4WriteObj* RecMP4_WriteOpen(const char* path, uint32_t video, uint32_t width, uint32_t height, uint32_t quality,
                                    uint32_t bitrate, uint32_t keyint, uint8_t audio, int32_t rate, uint32_t channels,
                                    int32_t abitrate, double fps)
{
    avf::InitFfmpegLogging();
    avf::SetLastError("");
    auto* h = new tagRecMP4WriteObj();
    h->path = path ? path : "";
    h->width = static_cast<int32_t>(std::min<uint32_t>(width, 1u << 30));
    h->height = static_cast<int32_t>(std::min<uint32_t>(height, 1u << 30));
    h->fps = fps;
    h->channels = static_cast<int32_t>(std::min<uint32_t>(channels, 64));
    h->blockBytes = h->channels * 2048;
    h->sampleRate = rate;
    if (!path || !*path) {
        h->Fail("no file name");
        return h;
    }
    if (!video && !audio) {
        h->Fail("neither pictures nor sound to write");
        return h;
    }
    std::string why;
    h->oc = avf::NewMp4Output(path, why);
    h->pkt = h->oc ? av_packet_alloc() : nullptr;
    if (!h->pkt) {
        h->Fail(h->oc ? "out of memory" : why);
        return h;
    }
    if (video) {
        if (!avf::H264SizeOk(h->width, h->height)) {
            h->Fail("picture size " + std::to_string(width) + "x" + std::to_string(height) +
                    " cannot be encoded (even sizes from 2 to 16384)");
            return h;
        }
        if (!AVF_WriteFpsOk(fps)) {
            h->Fail("frame rate out of range");
            return h;
        }
        const auto q = static_cast<int32_t>(std::min<uint32_t>(quality, 100));
        const int64_t rateBits = AvfVideoBitRate(q, static_cast<int32_t>(std::min<uint32_t>(bitrate, INT32_MAX)),
                                                 h->width, h->height, fps);
        h->videoBitRate = rateBits;
        // A rate the caller gives is kept as the average; the quality alone
        // gives a constant quality under its rate.
        h->rateFactor = bitrate >= 1 ? 0 : RecMP4_RateFactor(static_cast<uint32_t>(q));
        h->videoIn = avf::OpenX264(h->oc, h->width, h->height, fps, rateBits, h->rateFactor,
                                   static_cast<int32_t>(std::min<uint32_t>(keyint, INT32_MAX)), true, why);
        if (h->videoIn) h->vst = avf::AddStream(h->oc, h->videoIn);
        if (h->videoIn && h->vst) {
            // Pictures carry their own times; no rate is claimed (unless
            // the caller keeps one, RecMP4_KeepFrameRate).
            h->vst->avg_frame_rate = AVRational{0, 1};
            h->vframe = avf::NewNv12Frame(h->width, h->height, why);
        }
        if (!h->vframe) {
            h->Fail(h->videoIn && !h->vst ? "cannot add the picture track" : why);
            return h;
        }
    }
    if (audio) {
        h->audioIn = avf::OpenAac(h->oc, rate, h->channels, abitrate, why);
        if (h->audioIn) h->ast = avf::AddStream(h->oc, h->audioIn);
        if (h->ast) h->aframe = avf::NewAacFrame(h->audioIn, kBlockFrames, why);
        if (!h->aframe) {
            h->Fail(h->audioIn && !h->ast ? "cannot add the sound track" : why);
            return h;
        }
    }
    const int err = avf::OpenOutputFile(h->oc, path);
    if (err < 0) h->Fail(avf::FfmpegError("cannot create the file", err));
    return h;
}

bool RecMP4_KeepFrameRate(tagRecMP4WriteObj* h)
{
    if (!h || h->Failed() || h->headerWritten || !h->vst) return false;
    // The nominal rate exactly (30000/1001 for 29.97), so that every slot
    // lasts the same whole number of the track's ticks.
    int32_t num = 0;
    int32_t den = 1;
    const AVRational rate = AVF_NominalFrameRate(h->fps, &num, &den) ? AVRational{num, den} : av_d2q(h->fps, 1000000);
    h->slot = av_inv_q(rate);
    h->vst->time_base = h->slot;  // the track's clock counts slots (or a multiple of them)
    h->vst->avg_frame_rate = rate;
    return true;
}

bool RecMP4_StartEncode(tagRecMP4WriteObj* h, uint32_t mode)
{
    if (!h) return false;
    if (h->Failed()) {
        avf::SetLastError(h->error);
        return false;
    }
    if (h->headerWritten) return true;
    if (h->videoIn) {
        h->inputMode = mode;
        // Same size: only the chroma is halved each way, where the bicubic
        // filter costs a third more than the bilinear one. (The fast
        // bilinear path costs less again but misplaces the chroma: 36 dB
        // against the screen instead of 53.) On the encoder's thread alone
        // the conversion took about a quarter of a 1080p recording's time,
        // and a busy machine that starved that one thread made the
        // recording drop slots: it runs in slices of about 256 rows, one
        // thread each (up to one a processor).
        h->adaptor = avf::NewBgraToNv12(h->width, h->height,
                                        std::clamp(h->height / 256, 1, std::min(avf::UsableProcessors(), 8)));
        if (!h->adaptor) {
            h->Fail("cannot set up the picture conversion");
            return false;
        }
    }
    if (h->audioIn) {
        h->sound.Start(kRingBytes, h->blockBytes);
    }
    // The movie's own clock in microseconds too, so that its length is the
    // last picture's time and not rounded up to the next millisecond.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movie_timescale", "1000000", 0);
    // Fragments of half a second, each complete on disk as it is written:
    // a recording cut short by a full disk, a crash or a power cut keeps
    // every fragment before the cut playable (the index at the start, made
    // with the first fragment so it can carry the sound's start, says what
    // the tracks are; each fragment says where its samples lie).
    av_dict_set(&opts, "movflags", "delay_moov+default_base_moof+frag_custom", 0);
    const int err = avformat_write_header(h->oc, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        h->Fail(avf::FfmpegError("cannot write the file header", err));
        return false;
    }
    h->headerWritten = true;
    h->bytesOut = avio_tell(h->oc->pb);
    return true;
}

bool RecMP4_WriteVideoReady(tagRecMP4WriteObj* h) { return h && h->videoIn; }

bool RecMP4_WriteAudioReady(tagRecMP4WriteObj* h) { return h && h->audioIn; }

bool RecMP4_WriteVideo(tagRecMP4WriteObj* h, const void* pixels, int64_t ms)
{
    if (!Usable(h)) return false;
    if (!h->videoIn) {
        avf::SetLastError("the writer has no picture track");
        return false;
    }
    int64_t us = ms >= 0 ? ms * 1000 : static_cast<int64_t>(1000000.0 / h->fps * h->framesWritten);
    h->lastFrameTime = ms;
    if (!pixels) {
        ++h->framesWritten;
        return true;
    }
    if (h->slot.num > 0 && ms >= 0) {
        // The slot whose start the millisecond time truncates, or the next
        // free one.
        const double at = static_cast<double>(ms) / 1000.0 / av_q2d(h->slot);
        const int64_t slot = std::max(h->lastSlot + 1, static_cast<int64_t>(std::ceil(at - 1e-6)));
        us = av_rescale_q(slot, h->slot, kMicro);
        h->lastSlot = slot;
    }
    // Equal times come from millisecond clocks; the muxer refuses them.
    if (us <= h->lastPictureUs) us = h->lastPictureUs + 1000;
    AVFrame* f = h->vframe;
    int err = av_frame_make_writable(f);
    if (err < 0) {
        h->Fail(avf::FfmpegError("cannot allocate a picture", err));
        return false;
    }
    if (!avf::BgraToNv12(h->adaptor, static_cast<const uint8_t*>(pixels), h->width * 4, f)) {
        h->Fail("the picture conversion failed");
        return false;
    }
    f->pts = us;
    err = avcodec_send_frame(h->videoIn, f);
    if (err < 0) {
        h->Fail(avf::FfmpegError("the picture was refused", err));
        return false;
    }
    h->lastPictureUs = us;
    if (!Drain(h, h->videoIn) || !ReleaseAudio(h)) return false;
    ++h->framesWritten;
    return true;
}

bool RecMP4_WriteAudio(tagRecMP4WriteObj* h, const void* pcm, int32_t len)
{
    if (!Usable(h)) return false;
    if (!h->audioIn) {
        avf::SetLastError("the writer has no sound track");
        return false;
    }
    if (len <= 0) return true;
    if (!pcm) return false;
    // Taken in pieces that fit the ring, each block encoded at once: a call
    // longer than the ring never waits for room.
    return h->sound.Put(static_cast<const uint8_t*>(pcm), len,
                        [h](const uint8_t* block) { return EncodeBlock(h, block); });
}

bool RecMP4_WriteClose(tagRecMP4WriteObj* h)
{
    if (!h) return false;
    SoundSpan sound;
    if (h->headerWritten) {
        // After a failed write the file is still finished with what it got.
        if (h->videoIn && avcodec_send_frame(h->videoIn, nullptr) >= 0) Drain(h, h->videoIn);
        if (h->heldVideo) {
            // The movie ends at the last picture, or on the frame rate's
            // slots at the end of the last one.
            h->heldVideo->duration = h->slot.num > 0 ? std::max<int64_t>(1, av_rescale_q(1, h->slot, h->vst->time_base))
                                                     : 1;
            WritePicture(h, h->heldVideo);
            av_packet_free(&h->heldVideo);
        }
        if (h->audioIn) {
            // The sound under one block too, up to the last picture below.
            const int64_t pts = static_cast<int64_t>(h->blockBytes) * h->soundBlocksWritten / (h->channels * 2);
            const std::vector<uint8_t> rest = h->sound.TakeRest();
            const std::string why = avf::EndAacSound(h->audioIn, rest, h->channels, pts);
            if (why.empty())
                Drain(h, h->audioIn);
            else
                h->Fail(why);
            sound.rate = h->sampleRate;
            sound.priming = h->audioIn->initial_padding;
            sound.end = pts + static_cast<int64_t>(rest.size()) / (h->channels * 2);
        }
        ReleaseAudio(h);  // what is left starts after the last picture: dropped
        int err = av_write_trailer(h->oc);
        // The muxer keeps the file's own write errors (the last fragment on
        // a full disk) in its I/O context.
        if (err >= 0 && h->oc->pb) {
            avio_flush(h->oc->pb);
            if (h->oc->pb->error < 0) err = h->oc->pb->error;
        }
        if (err < 0) h->Fail(avf::FfmpegError("cannot finish the file", err));
    } else if (!h->Failed()) {
        h->Fail("closed before the start");
    }
    const bool ok = !h->Failed();
    if (!ok) avf::SetLastError(h->error);
    const bool removeFile = h->oc && h->oc->pb && !h->headerWritten;
    // After a failed write (a full disk) the file ends with the last whole
    // fragment: a torn one would hold pictures no player can decode. Before
    // the first one nothing playable was written.
    const bool cut = h->headerWritten && !ok;
    const int64_t complete = h->completeBytes;
    const std::string path = h->path;
    const int64_t lastPictureUs = h->slot.num > 0 ? av_rescale_q(1, h->slot, kMicro) : 1;
    delete h;
    if (cut && (complete == 0 || truncate(path.c_str(), complete) != 0)) std::remove(path.c_str());
    // A file that never got its header holds nothing a player could read.
    if (removeFile) std::remove(path.c_str());
    if (ok) Defragment(path, sound, lastPictureUs);
    return ok;
}

double RecMP4_RateFactor(uint32_t quality)
{
    // The quality's bit rate over the default's (90) sets the factor's step
    // from 24, the factor that matches libx264's own default at preset
    // veryfast in picture quality with a smaller file (no B-frames here):
    // six steps halve the size, so each setting keeps the size it had
    // beside the default, and a higher setting is better and larger.
    auto share = [](uint32_t q) { return std::min<uint32_t>(q, 100) * 0.0017499999999999998 + 0.05; };
    const double factor = 24.0 - 6.0 * std::log2(share(quality) / share(90));
    return std::round(std::clamp(factor, 1.0, 51.0) * 10.0) / 10.0;
}

int64_t RecMP4_VideoBitRate(const tagRecMP4WriteObj* h) { return h ? h->videoBitRate : 0; }

double RecMP4_VideoRateFactor(const tagRecMP4WriteObj* h) { return h ? h->rateFactor : 0; }

int64_t RecMP4_AudioBitRate(const tagRecMP4WriteObj* h) { return h && h->audioIn ? h->audioIn->bit_rate : 0; }

int32_t RecMP4_PendingSoundBytes(const tagRecMP4WriteObj* h) { return h ? h->sound.Pending() : 0; }

int32_t RecMP4_SoundBlocksWritten(const tagRecMP4WriteObj* h) { return h ? h->soundBlocksWritten : 0; }

int64_t RecMP4_BytesWritten(const tagRecMP4WriteObj* h) { return h ? h->bytesOut : 0; }
