// DCT video codec timings: ZEM3-DCT+ and ZEM3-DCT encode and decode frames/s
// with 1, 4 and 8 workers at 1920x1080 and 3840x2160, bytes per frame and
// PSNR at qualities 50, 70 and 90; beside libavcodec's mjpeg at the qscale
// whose PSNR is nearest, on the same planar 4:2:0 frames. Wall time.
//
// Usage: bench_dctcodec [frames at 1080p (default 24)] [--quick]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DctEnc.h"

#ifdef ZEM_DCTBENCH_MJPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Planar 4:2:0 frames (Y, then U, then V) of a camera-like scene: smooth
// shading, fine texture and two objects moving at different speeds.
std::vector<Bytes> MakeFrames(int w, int h, int count)
{
    std::vector<Bytes> frames;
    uint32_t seed = 12345;
    Bytes grain(size_t(w) * h);
    // The seed is fixed, so each run codes the same pictures and its byte counts and PSNR can be
    // compared with those of another run.
    for (auto& g : grain) {
        seed = seed * 1664525u + 1013904223u;
        g = uint8_t(seed >> 29);  // 0..7
    }
    for (int f = 0; f < count; ++f) {
        Bytes p(size_t(w) * h * 3 / 2);
        // The shading moves 3 pixels a frame, and the grain below is read with the same shift, so
        // the texture travels with the scene instead of flickering in place.
        const double pan = f * 3.0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double u = (x + pan) / w, v = double(y) / h;
                double lum = 110 + 60 * std::sin(u * 9.0 + v * 3.0) * std::cos(v * 7.0 - u * 2.0);
                lum += grain[size_t(y) * w + ((x + f * 3) % w)];
                // The block starts at a quarter of the width and moves 11 pixels a frame. At 1920
                // wide it is centred on 480 in frame 0 and on 491 in frame 1; the remainder brings
                // the centre back to the left edge after it passes the right one.
                const int ox = (w / 4 + f * 11) % w, oy = h / 3;
                // The block replaces shading and grain with a checkerboard of 8-pixel squares at
                // 200 and 230. At 1920x1080 it reaches just under 192 pixels to either side of its
                // centre and 135 above and below.
                if (std::abs(x - ox) < w / 10 && std::abs(y - oy) < h / 8) lum = 200 + ((x / 8 + y / 8) & 1) * 30;
                p[size_t(y) * w + x] = uint8_t(std::clamp(lum, 16.0, 235.0));
            }
        }
        unsigned char* uPlane = p.data() + size_t(w) * h;
        unsigned char* vPlane = uPlane + size_t(w / 2) * (h / 2);
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; ++x) {
                // One chroma sample covers two luma columns and rows, so x and y are doubled to
                // land on the same scene position, and the colours pan with the picture.
                const double u = (2 * x + pan) / w, v = 2.0 * y / h;
                uPlane[size_t(y) * (w / 2) + x] = uint8_t(128 + 30 * std::sin(u * 4 + v));
                vPlane[size_t(y) * (w / 2) + x] = uint8_t(128 + 25 * std::cos(u * 3 - v * 2));
            }
        }
        frames.push_back(std::move(p));
    }
    return frames;
}

// Takes the error over the whole planar frame, so luma, two thirds of the bytes, weighs most. A
// mean squared error of 6.5 gives 10 * log10(65025 / 6.5), about 40 dB. Identical frames have no
// finite PSNR and count as 99. The first frame must not be empty and the second must be at least
// as long.
double Psnr(const Bytes& a, const Bytes& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    const double mse = se / double(a.size());
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Speeds are in frames a second, bytes and psnr are averages per frame. The zeros remain when a
// codec can't be found or opened.
struct Result {
    double encFps = 0, decFps = 0, bytes = 0, psnr = 0;
};

// Encodes every frame (key frame first, a refused non-key frame again as a
// key frame), then decodes the records; PSNR over all frames and planes.
Result RunZem(const std::vector<Bytes>& frames, int w, int h, int mode, int quality, int workers)
{
    Result r;
    CDctEnc enc;
    enc.InitEncode(w, h, workers, unsigned(mode), 1, 1, 0);
    enc.SetUserQuality(quality);
    // One buffer of the encoder's own record size serves all frames; the n bytes written are
    // copied out before the next frame overwrites them.
    Bytes out(size_t(enc.RecordBufferBytes()));
    std::vector<Bytes> records;
    std::vector<bool> keys;
    auto t0 = Clock::now();
    for (size_t f = 0; f < frames.size(); ++f) {
        auto* pic = reinterpret_cast<unsigned int*>(const_cast<unsigned char*>(frames[f].data()));
        bool key = f == 0;
        int n = 0;
        if (!key) {
            // A negative result means that the frame was refused as a non-key frame. It then goes
            // through the key-frame branch below, with m_ForcedKey set for just that one frame, so
            // the first transform's time is part of the measured encode.
            if (enc.ExeDCTAsNotKeyFrame(pic) < 0) {
                key = true;
                enc.m_ForcedKey = 1;
            } else {
                n = enc.ExeEncodeAsNotKeyFrame(out.data());
            }
        }
        if (key) {
            enc.m_NotKeyCount = 0;
            enc.ExeDCTAsKeyFrame(pic);
            n = enc.ExeEncodeAsKeyFrame(out.data());
            enc.m_ForcedKey = 0;
        }
        records.emplace_back(out.begin(), out.begin() + n);
        // The decoder is told for each record whether it is a key frame, so the choice made here
        // has to be kept with the record.
        keys.push_back(key);
    }
    // The clock is read before EndEncode, so tearing down the encoder isn't counted. Copying the
    // records is.
    auto t1 = Clock::now();
    enc.EndEncode(1);
    r.encFps = double(frames.size()) / Seconds(t0, t1);

    CDctEnc dec;
    dec.InitDecode(w, h, workers);
    dec.SetOutputMode(1);
    // The outputs are allocated before the clock starts. They have the size of the source frames,
    // 1.5 bytes a pixel, because Psnr compares the two byte by byte; the decoder must therefore
    // deliver the same planar layout.
    std::vector<Bytes> decoded(frames.size(), Bytes(frames[0].size()));
    t0 = Clock::now();
    for (size_t f = 0; f < records.size(); ++f)
        dec.DecodeFrame(records[f].data(), int(records[f].size()), reinterpret_cast<unsigned int*>(decoded[f].data()),
                        keys[f], 0);
    t1 = Clock::now();
    dec.EndDecode();
    r.decFps = double(frames.size()) / Seconds(t0, t1);
    double bytes = 0, psnr = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        bytes += double(records[f].size());
        // This averages the decibel values of the frames and doesn't pool their errors, so one
        // perfect frame adds 99 to the sum. RunMjpeg averages in the same way, which keeps the two
        // comparable.
        psnr += Psnr(frames[f], decoded[f]);
    }
    r.bytes = bytes / double(frames.size());
    r.psnr = psnr / double(frames.size());
    return r;
}

// The movie writer's threaded way: the transform stage on this thread into
// per-frame buffers, the entropy stage (the In forms) on 'workers' threads
// at once, several frames in flight. Encode frames/s only.
double RunZemPipelined(const std::vector<Bytes>& frames, int w, int h, int mode, int quality, int workers)
{
    CDctEnc enc;
    enc.InitEncode(w, h, workers, unsigned(mode), 1, 0, 0);
    enc.SetUserQuality(quality);
    const size_t n = frames.size();
    // Each frame has its own coefficient buffer for the whole run, because a coder may still read
    // frame f - 1 while later frames are transformed. Memory therefore grows with the frame count.
    // The size is in bytes, so it is halved for shorts, and the extra one covers an odd size: 7
    // bytes give 4 shorts.
    std::vector<std::vector<short>> bufs(n, std::vector<short>(size_t(enc.CoefBufferBytes()) / 2 + 1));
    // These are chars and not a vector<bool>, whose packed bits would make this thread's write to
    // one flag touch the byte that coders read for other flags.
    std::vector<char> keys(n, 0);
    // ready counts the frames whose transform is finished; next is the first frame no coder has
    // claimed yet.
    std::atomic<size_t> ready{0}, next{0};
    std::atomic<size_t> total{0};
    auto t0 = Clock::now();
    std::vector<std::thread> coders;
    for (int t = 0; t < workers; ++t) {
        coders.emplace_back([&] {
            // Each coder overwrites its own buffer with frame after frame; the records are not
            // kept, since only the speed is wanted.
            Bytes out(size_t(enc.RecordBufferBytes()));
            for (size_t f; (f = next.fetch_add(1)) < n;) {
                while (ready.load(std::memory_order_acquire) <= f) std::this_thread::yield();
                // A non-key frame is coded against the coefficients of the frame before it. Frame
                // 0 is a key frame, so f - 1 never goes below zero.
                const int bytes = keys[f]
                                      ? enc.ExeEncodeAsKeyFrameIn(bufs[f].data(), out.data())
                                      : enc.ExeEncodeAsNotKeyFrameIn(bufs[f].data(), bufs[f - 1].data(), out.data());
                total += size_t(bytes);
            }
        });
    }
    for (size_t f = 0; f < n; ++f) {
        auto* pic = reinterpret_cast<unsigned int*>(const_cast<unsigned char*>(frames[f].data()));
        bool key = f == 0;
        if (!key) {
            // The transform writes straight into this frame's buffer. If the frame is refused, the
            // key-frame transform below uses the same buffer, and no coder looks at it before
            // ready is raised.
            enc.m_pDctDataNew = bufs[f].data();
            if (enc.ExeDCTAsNotKeyFrame(pic) < 0) {
                key = true;
                enc.m_ForcedKey = 1;
            }
        }
        if (key) {
            enc.m_NotKeyCount = 0;
            enc.m_pDctData = bufs[f].data();
            enc.ExeDCTAsKeyFrame(pic);
            enc.m_ForcedKey = 0;
        }
        keys[f] = key;
        // This must come after the flag and the coefficients are final: raising ready to f + 1
        // lets a coder start on frame f.
        ready.store(f + 1, std::memory_order_release);
    }
    // The coders use the encoder until they end, so they are joined before EndEncode, and before
    // the clock is read so that the last frames' entropy stage is counted.
    for (auto& t : coders) t.join();
    auto t1 = Clock::now();
    enc.EndEncode(0);
    return double(n) / Seconds(t0, t1);
}

#ifdef ZEM_DCTBENCH_MJPEG
// mjpeg at a fixed qscale: encode all frames, then decode them.
Result RunMjpeg(const std::vector<Bytes>& frames, int w, int h, int qscale, int threads)
{
    Result r;
    const AVCodec* ec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    const AVCodec* dc = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!ec || !dc) return r;
    AVCodecContext* e = avcodec_alloc_context3(ec);
    e->width = w;
    e->height = h;
    // This format has the same three planes as the test frames, so they are passed on without
    // conversion.
    e->pix_fmt = AV_PIX_FMT_YUVJ420P;
    e->time_base = {1, 25};
    // With this flag the encoder keeps a fixed quantiser instead of aiming at a bit rate.
    // libavcodec takes the value in lambda units, hence the factor FF_QP2LAMBDA; the same value is
    // set on each frame below.
    e->flags |= AV_CODEC_FLAG_QSCALE;
    e->global_quality = FF_QP2LAMBDA * qscale;
    e->thread_count = threads;
    if (avcodec_open2(e, ec, nullptr) < 0) return r;
    AVFrame* in = av_frame_alloc();
    in->width = w;
    in->height = h;
    in->format = AV_PIX_FMT_YUVJ420P;
    AVPacket* pkt = av_packet_alloc();
    std::vector<Bytes> packets;
    auto t0 = Clock::now();
    for (size_t f = 0; f < frames.size(); ++f) {
        unsigned char* base = const_cast<unsigned char*>(frames[f].data());
        // The frame points into the caller's memory and owns no buffer. The encoder doesn't write
        // to its input, which is why the const_cast above is acceptable.
        in->data[0] = base;
        in->data[1] = base + size_t(w) * h;
        in->data[2] = in->data[1] + size_t(w / 2) * (h / 2);
        in->linesize[0] = w;
        in->linesize[1] = in->linesize[2] = w / 2;
        in->pts = int64_t(f);
        in->quality = e->global_quality;
        avcodec_send_frame(e, in);
        // With several threads a packet may come out some frames after its picture went in, so a
        // send can be followed by no packet or by more than one.
        while (avcodec_receive_packet(e, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    // A null frame tells the encoder that the input has ended; the loop then collects the packets
    // still held back. Without it the last frames could be missing.
    avcodec_send_frame(e, nullptr);
    while (avcodec_receive_packet(e, pkt) == 0) {
        packets.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    auto t1 = Clock::now();
    r.encFps = double(frames.size()) / Seconds(t0, t1);
    avcodec_free_context(&e);

    AVCodecContext* d = avcodec_alloc_context3(dc);
    d->thread_count = threads;
    avcodec_open2(d, dc, nullptr);
    AVFrame* out = av_frame_alloc();
    std::vector<Bytes> decoded;
    t0 = Clock::now();
    for (Bytes& p : packets) {
        // libavcodec's bit readers may read beyond the end of a packet, so the data is copied into
        // a buffer with the required zeroed padding. The packet size stays that of the real data.
        // The copy is part of the measured decode time.
        Bytes padded(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), p.data(), p.size());
        pkt->data = padded.data();
        pkt->size = int(p.size());
        avcodec_send_packet(d, pkt);
        while (avcodec_receive_frame(d, out) == 0) {
            Bytes pic(size_t(w) * h * 3 / 2);
            // Rows are copied one by one because the decoder's line size may be larger than the
            // width.
            for (int y = 0; y < h; ++y) std::memcpy(&pic[size_t(y) * w], out->data[0] + y * out->linesize[0], w);
            // The chroma planes follow the luma without gaps, as in MakeFrames: at 1920x1080, U
            // starts at byte 2073600 and V at 2592000.
            for (int c = 1; c < 3; ++c)
                for (int y = 0; y < h / 2; ++y)
                    std::memcpy(&pic[size_t(w) * h + size_t(c - 1) * (w / 2) * (h / 2) + size_t(y) * (w / 2)],
                                out->data[c] + y * out->linesize[c], w / 2);
            decoded.push_back(std::move(pic));
        }
    }
    t1 = Clock::now();
    r.decFps = double(decoded.size()) / Seconds(t0, t1);
    double bytes = 0, psnr = 0;
    for (size_t f = 0; f < decoded.size() && f < frames.size(); ++f) {
        bytes += double(packets[f].size());
        psnr += Psnr(frames[f], decoded[f]);
    }
    r.bytes = bytes / double(frames.size());
    r.psnr = psnr / double(frames.size());
    av_frame_free(&out);
    av_frame_free(&in);
    av_packet_free(&pkt);
    avcodec_free_context(&d);
    return r;
}

// The qscale (2..31) whose PSNR on these frames is nearest to target.
int MatchQscale(const std::vector<Bytes>& frames, int w, int h, double target)
{
    int best = 2;
    double bestGap = 1e9;
    // Each step is a full encode and decode of all frames, so the search costs 30 runs. On a tie
    // the lower qscale stays. If the encoder is missing, every PSNR is 0, the gap never shrinks
    // after the first step and the result is 2.
    for (int q = 2; q <= 31; ++q) {
        const double gap = std::fabs(RunMjpeg(frames, w, h, q, 8).psnr - target);
        if (gap < bestGap) {
            bestGap = gap;
            best = q;
        }
    }
    return best;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    int frames1080 = 24;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        // Anything other than --quick is taken as the frame count. Text that isn't a number reads
        // as 0 and becomes 2, the least that still includes a frame after the key frame.
        if (std::string(argv[i]) == "--quick")
            quick = true;
        else
            frames1080 = std::max(2, std::atoi(argv[i]));
    }
#ifdef ZEM_DCTBENCH_MJPEG
    av_log_set_level(AV_LOG_QUIET);
#endif
    struct Size {
        int w, h, frames;
    };
    // A 3840x2160 frame has four times the pixels, so a third of the frames is used there: 24
    // become 8.
    const Size sizes[] = {{1920, 1080, frames1080}, {3840, 2160, std::max(2, frames1080 / 3)}};
    const int workerCounts[] = {1, 4, 8};
    std::printf("codec        size       q  workers  enc fps  dec fps  bytes/frame   PSNR dB\n");
    for (const Size& s : sizes) {
        const std::vector<Bytes> frames = MakeFrames(s.w, s.h, s.frames);
        for (int mode : {3, 1}) {
            const char* name = mode == 3 ? "ZEM3-DCT+" : "ZEM3-DCT";
            for (int q : {50, 70, 90}) {
                if (quick && q != 70) continue;
                // Holds the result with 8 workers, which sets the PSNR that mjpeg has to match and
                // the base of the ratios. The worker list must keep its 8, or the match would be
                // made against 0 dB.
                Result r8;
                for (int n : workerCounts) {
                    const Result r = RunZem(frames, s.w, s.h, mode, q, n);
                    if (n == 8) r8 = r;
                    std::printf("%-12s %4dx%-4d %3d %8d %8.1f %8.1f %12.0f %9.2f   pipelined enc %.1f\n", name, s.w,
                                s.h, q, n, r.encFps, r.decFps, r.bytes, r.psnr,
                                RunZemPipelined(frames, s.w, s.h, mode, q, n));
                }
#ifdef ZEM_DCTBENCH_MJPEG
                if (mode != 3) continue;
                const int qs = MatchQscale(frames, s.w, s.h, r8.psnr);
                for (int n : workerCounts) {
                    const Result m = RunMjpeg(frames, s.w, s.h, qs, n);
                    std::printf("%-12s %4dx%-4d %3d %8d %8.1f %8.1f %12.0f %9.2f  (qscale %d)\n", "mjpeg", s.w, s.h, q,
                                n, m.encFps, m.decFps, m.bytes, m.psnr, qs);
                    // Above 1, the encode and decode ratios mean that ZEM3-DCT+ is faster, but the
                    // bytes ratio means that its records are larger.
                    if (n == 8)
                        std::printf("  ratio ZEM3-DCT+/mjpeg at 8 workers: encode %.2fx, decode %.2fx, bytes %.2fx\n",
                                    r8.encFps / m.encFps, r8.decFps / m.decFps, r8.bytes / m.bytes);
                }
#endif
            }
        }
    }
    return 0;
}
