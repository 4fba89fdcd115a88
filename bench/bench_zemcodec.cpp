// Timing program: encode and decode frames per second, bytes per frame and
// peak RSS of the ZEM codecs at 1920x1080 (threaded and single-threaded
// writer; 8 and 0 decode threads; the YUV codecs also given planar 4:2:0,
// as the peers are), beside FFmpeg's ffvhuff and utvideo (lossless) and
// mjpeg on the same frames, with the CPU time of all threads a frame while
// encoding. Each case runs in a child process so that its peak RSS is its
// own. Never a test.
//
//   bench_zemcodec [frames] [width height]; ZEMCODEC_ONLY=08 runs codecs 0 and
//   8 only and no FFmpeg codecs (ZEMCODEC_MJPEG=1 adds MJPEG at several
//   scales); ZEMCODEC_QUALITY=N encodes the DCT codecs at quality N (80);
//   ZEMCODEC_ENCODE_ONLY=1 times only the threaded encoders (for profiling).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AviFile.h"
#include "BmpUtil.h"
#include "bench_picture.h"

#ifdef ZEMCODEC_HAVE_AV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}
#endif

namespace {

int g_Frames = 60;
int g_W = 1920, g_H = 1080;
int g_Quality = 80;  // of the DCT codecs; ZEMCODEC_QUALITY sets it, to match a peer's PSNR

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds of every thread of this process (each case runs in its own child).
double CpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Result {
    double encFps = 0, decFps = 0, dec32Fps = 0, bytesPerFrame = 0, psnr = 0;
    double encCpuMs = 0;  // CPU time of all threads a frame while encoding
    long rssKb = 0;
};

// The source pictures as the YUV codecs take them: planar 4:2:0, Y then Cb
// then Cr, top row first.
std::vector<uint8_t> SourcePlanes(const std::vector<uint32_t>& pic, int w, int h)
{
    std::vector<uint8_t> planes(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2));
    CBmpUtil::RGBtoYV12(const_cast<uint32_t*>(pic.data()), w, h, planes.data(), 0);
    return planes;
}

// Sums of squared differences over the three planes of one picture.
struct PsnrSum {
    double sse = 0;
    int64_t samples = 0;
    void Add(const uint8_t* a, const uint8_t* b, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            const int d = int{a[i]} - int{b[i]};
            sse += d * d;
        }
        samples += static_cast<int64_t>(n);
    }
    double Db() const { return sse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / sse); }
};

// Runs fn in a child; the child writes its Result through a pipe.
Result InChild(const std::function<Result()>& fn)
{
    int fd[2];
    if (pipe(fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        Result r = fn();
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        r.rssKb = u.ru_maxrss;
        if (write(fd[1], &r, sizeof(r)) != sizeof(r)) _exit(1);
        _exit(0);
    }
    close(fd[1]);
    Result r;
    if (read(fd[0], &r, sizeof(r)) != sizeof(r)) r = {};
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

std::vector<std::vector<uint32_t>>* g_Pictures;
// ZEMCODEC_ENCODE_ONLY: the ZEM codecs only encode, threaded (from RGB32 and
// from planar 4:2:0), so that a profile of the run holds nothing else.
bool g_EncodeOnly = false;
volatile uint32_t g_Sink;  // keeps the reads of the pictures

bool IsYuvCodec(int codec) { return codec != 1 && codec != 5 && codec != 8; }
bool IsDctCodec(int codec) { return codec == 2 || codec == 3 || codec == 6 || codec == 7; }

// The source pictures as planar 4:2:0 in the writer's planar input mode
// (rows bottom-up), the form the FFmpeg YUV peers are given.
std::vector<std::vector<uint8_t>> PlanarInputs()
{
    std::vector<std::vector<uint8_t>> all;
    const int cw = g_W / 2, ch = g_H / 2;
    for (const auto& pic : *g_Pictures) {
        const std::vector<uint8_t> src = SourcePlanes(pic, g_W, g_H);
        std::vector<uint8_t> flipped(src.size());
        for (int y = 0; y < g_H; ++y)
            std::memcpy(flipped.data() + static_cast<size_t>(g_H - 1 - y) * g_W,
                        src.data() + static_cast<size_t>(y) * g_W, static_cast<size_t>(g_W));
        for (int p = 0; p < 2; ++p) {
            const size_t base = static_cast<size_t>(g_W) * g_H + static_cast<size_t>(p) * cw * ch;
            for (int y = 0; y < ch; ++y)
                std::memcpy(flipped.data() + base + static_cast<size_t>(ch - 1 - y) * cw,
                            src.data() + base + static_cast<size_t>(y) * cw, static_cast<size_t>(cw));
        }
        all.push_back(std::move(flipped));
    }
    return all;
}

// planar: the encoder is given planar 4:2:0 (YUV codecs only) in place of
// RGB32, so it converts no colours, as the FFmpeg peers convert none.
Result Zem(int codec, int single, int decodeThreads, bool planar = false)
{
    const bool yuv = IsYuvCodec(codec);
    const bool lossy = IsDctCodec(codec);
    const std::string path = "/tmp/bench_zemcodec_" + std::to_string(getpid()) + ".avi";
    Result r;
    {
        const std::vector<std::vector<uint8_t>> planes = planar ? PlanarInputs() : std::vector<std::vector<uint8_t>>{};
        CAviFile w;
        if (!w.WriteOpenZEM(path.c_str(), g_W, g_H, 30.0, codec, g_Quality, 0, 0, 0, 0, planar ? 1 : 0, single))
            return r;
        // As ZEMConv writes: the DCT transform on its own stage thread.
        w.StartTransformStage();
        // The pictures were made in the parent: this child's first access to
        // each of their pages is slow on some VMs. The FFmpeg cases copy
        // them into their frames before timing; here they are read once.
        uint32_t sink = 0;
        for (const auto& pic : *g_Pictures)
            for (size_t k = 0; k < pic.size(); k += 1024) sink += pic[k];
        g_Sink = sink;
        const double t0 = Now(), c0 = CpuNow();
        for (int i = 0; i < g_Frames; ++i) {
            const size_t k = static_cast<size_t>(i) % g_Pictures->size();
            w.WriteZEMVideo(planar ? static_cast<const void*>(planes[k].data()) : (*g_Pictures)[k].data(), i % 30 == 0);
        }
        w.CloseZEM();
        r.encFps = g_Frames / (Now() - t0);
        r.encCpuMs = (CpuNow() - c0) * 1000.0 / g_Frames;
    }
    if (g_EncodeOnly) {
        unlink(path.c_str());
        return r;
    }
    CAviFile rd;
    rd.SetHuffmanDecodeThreadWish(decodeThreads);
    if (rd.ReadOpen(path.c_str(), 1 << 22, 2, 0) != 0) return r;
    int64_t bytes = 0;
    for (int i = 0; i < g_Frames; ++i) {
        int64_t pos;
        uint32_t word;
        rd.GetDataIndex(0, i, &pos, &word);
        bytes += word & 0x7fffffff;
    }
    r.bytesPerFrame = static_cast<double>(bytes) / g_Frames;
    std::vector<uint8_t> out(static_cast<size_t>(g_W) * g_H * 4);
    auto decodeAll = [&] {
        const double t0 = Now();
        for (int i = 0; i < g_Frames; ++i) {
            rd.m_VideoPlayIndexNo = i;
            rd.GetVideoFrame32(out.data());
        }
        return g_Frames / (Now() - t0);
    };
    // The reader's default output is RGB32; the YUV codecs are also timed
    // decoding to their own planar 4:2:0, the form the FFmpeg peers give.
    r.dec32Fps = decodeAll();
    r.decFps = r.dec32Fps;
    if (yuv) {
        rd.SetOutputMode(1);
        r.decFps = decodeAll();
        if (lossy) {
            // Planar output rows run bottom-up; compare against the source
            // planes turned the same way.
            PsnrSum sum;
            const int cw = g_W / 2, ch = g_H / 2;
            for (int i = 0; i < 30 && i < g_Frames; ++i) {
                rd.m_VideoPlayIndexNo = i;
                if (rd.GetVideoFrame32(out.data()) != 1) return r;
                const std::vector<uint8_t> src = SourcePlanes((*g_Pictures)[static_cast<size_t>(i)], g_W, g_H);
                for (int y = 0; y < g_H; ++y)
                    sum.Add(out.data() + static_cast<size_t>(g_H - 1 - y) * g_W,
                            src.data() + static_cast<size_t>(y) * g_W, static_cast<size_t>(g_W));
                for (int p = 0; p < 2; ++p) {
                    const size_t base = static_cast<size_t>(g_W) * g_H + static_cast<size_t>(p) * cw * ch;
                    for (int y = 0; y < ch; ++y)
                        sum.Add(out.data() + base + static_cast<size_t>(ch - 1 - y) * cw,
                                src.data() + base + static_cast<size_t>(y) * cw, static_cast<size_t>(cw));
                }
            }
            r.psnr = sum.Db();
        }
    }
    rd.Close();
    unlink(path.c_str());
    return r;
}

#ifdef ZEMCODEC_HAVE_AV
Result Av(const char* name, AVPixelFormat fmt, int threads, int quality = 3)
{
    Result r;
    const AVCodec* enc = avcodec_find_encoder_by_name(name);
    const AVCodec* dec = enc ? avcodec_find_decoder(enc->id) : nullptr;
    if (!enc || !dec) return r;
    AVCodecContext* c = avcodec_alloc_context3(enc);
    c->width = g_W;
    c->height = g_H;
    c->pix_fmt = fmt;
    c->time_base = {1, 30};
    c->thread_count = threads;
    if (std::strcmp(name, "mjpeg") == 0) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * quality;
        c->color_range = AVCOL_RANGE_JPEG;
    }
    if (avcodec_open2(c, enc, nullptr) < 0) return r;
    // Frames in the codec's format, converted before timing.
    std::vector<AVFrame*> frames;
    for (auto& pic : *g_Pictures) {
        AVFrame* f = av_frame_alloc();
        f->format = fmt;
        f->width = g_W;
        f->height = g_H;
        av_frame_get_buffer(f, 32);
        std::vector<uint8_t> packed(static_cast<size_t>(g_W) * g_H * 2);
        if (fmt == AV_PIX_FMT_BGRA) {
            for (int y = 0; y < g_H; ++y) std::memcpy(f->data[0] + y * f->linesize[0], pic.data() + y * g_W, g_W * 4);
        } else if (fmt == AV_PIX_FMT_GBRP) {
            for (int y = 0; y < g_H; ++y)
                for (int x = 0; x < g_W; ++x) {
                    const uint32_t p = pic[static_cast<size_t>(y) * g_W + x];
                    f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(p >> 8);
                    f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(p);
                    f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(p >> 16);
                }
        } else {
            std::vector<uint8_t> planes(static_cast<size_t>(g_W) * g_H * 3 / 2);
            CBmpUtil::RGBtoYV12(pic.data(), g_W, g_H, planes.data(), 0);
            const uint8_t* src[3] = {planes.data(), planes.data() + g_W * g_H,
                                     planes.data() + g_W * g_H + (g_W / 2) * (g_H / 2)};
            const int srcW[3] = {g_W, g_W / 2, g_W / 2};
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < (p ? g_H / 2 : g_H); ++y)
                    std::memcpy(f->data[p] + y * f->linesize[p], src[p] + static_cast<size_t>(y) * srcW[p], srcW[p]);
        }
        frames.push_back(f);
    }
    std::vector<std::vector<uint8_t>> packets;
    AVPacket* pkt = av_packet_alloc();
    double t0 = Now();
    const double c0 = CpuNow();
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < g_Frames; ++i) {
        AVFrame* f = frames[static_cast<size_t>(i) % frames.size()];
        f->pts = i;
        f->quality = c->global_quality;  // with a fixed scale each frame carries it
        avcodec_send_frame(c, f);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    r.encFps = g_Frames / (Now() - t0);
    r.encCpuMs = (CpuNow() - c0) * 1000.0 / g_Frames;
    int64_t bytes = 0;
    for (auto& p : packets) bytes += static_cast<int64_t>(p.size());
    r.bytesPerFrame = static_cast<double>(bytes) / g_Frames;
    AVCodecContext* d = avcodec_alloc_context3(dec);
    d->thread_count = threads;
    d->codec_tag = c->codec_tag;
    d->pix_fmt = fmt;
    d->width = g_W;
    d->height = g_H;
    if (c->extradata_size > 0) {
        d->extradata = static_cast<uint8_t*>(av_mallocz(c->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(d->extradata, c->extradata, c->extradata_size);
        d->extradata_size = c->extradata_size;
    }
    if (avcodec_open2(d, dec, nullptr) < 0) return r;
    AVFrame* out = av_frame_alloc();
    t0 = Now();
    for (auto& p : packets) {
        av_new_packet(pkt, static_cast<int>(p.size()));
        std::memcpy(pkt->data, p.data(), p.size());
        avcodec_send_packet(d, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(d, out) == 0) av_frame_unref(out);
    }
    avcodec_send_packet(d, nullptr);
    while (avcodec_receive_frame(d, out) == 0) av_frame_unref(out);
    r.decFps = g_Frames / (Now() - t0);
    if (std::strcmp(name, "mjpeg") == 0) {
        // Untimed: the first pictures decoded again against their source.
        avcodec_flush_buffers(d);
        PsnrSum sum;
        size_t k = 0;
        auto take = [&] {
            while (avcodec_receive_frame(d, out) == 0) {
                const std::vector<uint8_t> src = SourcePlanes((*g_Pictures)[k++], g_W, g_H);
                const int cw = g_W / 2, ch = g_H / 2;
                const uint8_t* plane[3] = {src.data(), src.data() + static_cast<size_t>(g_W) * g_H,
                                           src.data() + static_cast<size_t>(g_W) * g_H + static_cast<size_t>(cw) * ch};
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < (p ? ch : g_H); ++y)
                        sum.Add(out->data[p] + static_cast<ptrdiff_t>(y) * out->linesize[p],
                                plane[p] + static_cast<size_t>(y) * (p ? cw : g_W), static_cast<size_t>(p ? cw : g_W));
                av_frame_unref(out);
            }
        };
        for (size_t i = 0; i < packets.size() && i < g_Pictures->size(); ++i) {
            av_new_packet(pkt, static_cast<int>(packets[i].size()));
            std::memcpy(pkt->data, packets[i].data(), packets[i].size());
            avcodec_send_packet(d, pkt);
            av_packet_unref(pkt);
            take();
        }
        avcodec_send_packet(d, nullptr);
        take();
        r.psnr = sum.Db();
    }
    return r;
}
#endif

void Print(const char* name, const char* mode, const Result& r, double refEnc, double refMjpeg = 0)
{
    std::printf("%-22s %-14s enc %7.1f fps  dec %7.1f fps  %10.0f B/frame  peak RSS %7.1f MiB", name, mode, r.encFps,
                r.decFps, r.bytesPerFrame, r.rssKb / 1024.0);
    if (r.dec32Fps > 0 && r.dec32Fps != r.decFps) std::printf("  dec RGB32 %.1f fps", r.dec32Fps);
    if (r.psnr > 0) std::printf("  PSNR %.2f dB", r.psnr);
    if (r.encCpuMs > 0) std::printf("  enc CPU %.2f ms/frame", r.encCpuMs);
    if (refEnc > 0) std::printf("  enc/ffvhuff %.2f", r.encFps / refEnc);
    if (refMjpeg > 0) std::printf("  enc/mjpeg %.2f", r.encFps / refMjpeg);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) g_Frames = std::atoi(argv[1]);
    if (const char* q = std::getenv("ZEMCODEC_QUALITY")) g_Quality = std::atoi(q);
    g_EncodeOnly = std::getenv("ZEMCODEC_ENCODE_ONLY") != nullptr;
    if (argc > 3) {
        g_W = std::atoi(argv[2]);
        g_H = std::atoi(argv[3]);
    }
    std::vector<std::vector<uint32_t>> pictures;
    for (int i = 0; i < 30; ++i) pictures.push_back(bench::Frame(g_W, g_H, i));
    g_Pictures = &pictures;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%d frames of %dx%d (30 distinct, repeated), wall time; peak RSS includes %.1f MiB of source frames\n",
                g_Frames, g_W, g_H, u.ru_maxrss / 1024.0);
    double refYuv[2] = {0, 0}, refRgb[2] = {0, 0}, refMjpeg[2] = {0, 0};
#ifdef ZEMCODEC_HAVE_AV
    const struct {
        const char* name;
        AVPixelFormat fmt;
        bool yuv;
    } av[] = {{"ffvhuff", AV_PIX_FMT_YUV420P, true},
              {"ffvhuff", AV_PIX_FMT_BGRA, false},
              {"utvideo", AV_PIX_FMT_YUV420P, true},
              {"utvideo", AV_PIX_FMT_GBRP, false},
              {"mjpeg", AV_PIX_FMT_YUVJ420P, true}};
    for (const auto& a : av) {
        if (std::getenv("ZEMCODEC_ONLY")) break;
        for (int t : {8, 1}) {
            const Result r = InChild([&] { return Av(a.name, a.fmt, t); });
            const std::string label = std::string(a.name) + (a.yuv ? " yuv420p" : " rgb");
            Print(label.c_str(), t == 8 ? "8 threads" : "1 thread", r, 0);
            if (std::strcmp(a.name, "ffvhuff") == 0) (a.yuv ? refYuv : refRgb)[t == 8 ? 0 : 1] = r.encFps;
            if (std::strcmp(a.name, "mjpeg") == 0) refMjpeg[t == 8 ? 0 : 1] = r.encFps;
        }
    }
    // MJPEG at other qualities, to compare the DCT codecs at matched PSNR.
    if (!std::getenv("ZEMCODEC_ONLY") || std::getenv("ZEMCODEC_MJPEG"))
        for (int q : {2, 4, 6, 8, 12, 16, 24, 31}) {
            const Result r = InChild([&] { return Av("mjpeg", AV_PIX_FMT_YUVJ420P, 8, q); });
            Print(("mjpeg q " + std::to_string(q)).c_str(), "8 threads", r, 0);
        }
#endif
    const char* names[] = {"ZEM2-YV12 (0)", "ZEM2-RGB (1)", "ZEM2-DCT (2)",  "ZEM2-DCT+ (3)", "ZEM3-YV12 (4)",
                           "ZEM3-RGB (5)",  "ZEM3-DCT (6)", "ZEM3-DCT+ (7)", "ZEM8 RGB32 (8)"};
    const char* only = std::getenv("ZEMCODEC_ONLY");  // e.g. "08": codecs 0 and 8
    for (int codec = 0; codec <= 8; ++codec) {
        if (only && !std::strchr(only, '0' + codec)) continue;
        const bool dct = IsDctCodec(codec);
        const Result th = InChild([&] { return Zem(codec, 0, 8); });
        Print(names[codec], "threaded/dt8", th, dct ? 0 : (IsYuvCodec(codec) ? refYuv : refRgb)[0],
              dct ? refMjpeg[0] : 0);
        if (!g_EncodeOnly) {
            const Result st = InChild([&] { return Zem(codec, 1, 0); });
            Print(names[codec], "single/dt0", st, dct ? 0 : (IsYuvCodec(codec) ? refYuv : refRgb)[1],
                  dct ? refMjpeg[1] : 0);
        }
        if (IsYuvCodec(codec)) {
            const Result pl = InChild([&] { return Zem(codec, 0, 8, true); });
            Print(names[codec], "420 in/dt8", pl, dct ? 0 : refYuv[0], dct ? refMjpeg[0] : 0);
        }
    }
    return 0;
}
