// Frames per second of ZEMCut's export loop (range, source walking, grid,
// sound blocks) with a writer that drops everything, over 60 s of
// 1920 x 1080 H.264 at 25 fps with stereo sound; beside it the clip reader
// alone pulling the same frames, and `ffmpeg -i in.mp4 -f null -`. The loop
// should reach 90 % of the clip reader's own rate: its 1 ms waits and
// shallow queues are what is measured. The clip is made in a temporary
// folder (ZEM_BENCH_EXPORT_DIR keeps it between runs).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "AppDelegate.h"
#include "AvfClipReader.h"
#include "EditorState.h"
#include "ExportEngine.h"
#include "FakeEditorHost.h"
#include "RingBuf.h"
#include "TestSupport.h"
#include "VideoQue.h"

using namespace zemcut;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool MakeMp4(const std::string& ffmpeg, const std::string& path)
{
    return zemtest::RunTool({ffmpeg,     "-loglevel", "error", "-y",
                             "-f",       "lavfi",     "-i",    "testsrc2=s=1920x1080:r=25:d=60",
                             "-f",       "lavfi",     "-i",    "sine=frequency=440:sample_rate=44100:d=60",
                             "-ac",      "2",         "-c:v",  "libx264",
                             "-preset",  "ultrafast", "-g",    "250",
                             "-pix_fmt", "yuv420p",   "-c:a",  "aac",
                             path},
                            nullptr, std::chrono::minutes(10)) == 0;
}

class NullWriter : public ExportWriter {
public:
    bool open(tagEncodeEnv&) override { return true; }
    bool writeFrame(tagEncodeEnv&, int64_t, const void*, const tagVideoQUE*) override { return ++pictures, true; }
    bool writeFiller(tagEncodeEnv&, int64_t) override { return true; }
    bool writeBlock(tagEncodeEnv&, const uint8_t*, int32_t) override { return true; }
    void close(tagEncodeEnv&) override {}
    int64_t pictures = 0;
};

// The clip reader alone: frames per second until its queue stays empty.
double ReaderRate(const std::string& path, int64_t* frames)
{
    tagAVFClipReadObj* h = AVF_ReadOpen(path.c_str(), -1.0, -1.0, 1);
    if (!h) return 0.0;
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(kEncodeRingBytes);
    const auto t0 = Clock::now();
    AVF_StartDecode(h, &que, &ring, 0, 4, 44100, 2, 16, -1.0);
    uint8_t sink[16384];
    *frames = 0;
    for (int idle = 0; idle < 2000;) {
        bool got = false;
        if (auto* rec = static_cast<tagVideoQUE*>(que.GetContent(1))) {
            FreeVideoQue(rec);
            ++*frames;
            got = true;
        }
        while (ring.Read(sink, sizeof sink, 0) > 0) got = true;
        idle = got ? 0 : idle + 1;
    }
    const double sec = Seconds(t0) - 2.0;  // the idle wait at the end
    AVF_ReadClose(h);
    DrainFrameQue(&que);
    return *frames / sec;
}

double LoopRate(const std::string& path, int64_t* frames)
{
    FakeEditorHost host;
    auto app = std::make_unique<AppDelegate>(&host);
    app->initProperty();
    EditorState().m_Config.m_LoadLimit = 0;
    tagaddPlayListParam p{};
    if (!ProbeEditFile(path.c_str(), 1, &p) || !app->addPlayList(&p)) return 0.0;
    tagEncodeParam& slot = app->m_EncodeParam[0];
    app->encSub_MakeAreaData(&slot.startSec, &slot.endSec, &slot.startNo, &slot.startOffset, &slot.endNo,
                             &slot.endOffset);
    app->m_FirstTargetNo = slot.startNo;
    NullWriter writer;
    tagEncodeEnv env;
    const auto t0 = Clock::now();
    zemcut::ExportEngine(*app, EditorState().m_Config).runPart(0, &env, &writer);
    // The clip reader's item ends by the one-second rule after its last frame.
    const double sec = Seconds(t0) - 1.0;
    *frames = writer.pictures;
    host.RunPosted();
    return *frames / sec;
}

}  // namespace

int main()
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string ffmpeg = zemtest::FindTool("ffmpeg");
    if (ffmpeg.empty()) {
        std::fprintf(stderr, "ffmpeg is needed to make the clip\n");
        return 1;
    }
    std::string dir;
    const char* keep = std::getenv("ZEM_BENCH_EXPORT_DIR");
    if (keep) {
        dir = keep;
        std::filesystem::create_directories(dir);
    } else {
        char tmpl[] = "/tmp/zem-bench-export-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    const std::string mp4 = dir + "/in.mp4";
    if (!std::filesystem::exists(mp4) && !MakeMp4(ffmpeg, mp4)) return 1;

    EditorStateInit();
    EditorState().m_SoundRingBuf->AllocBuf(AppDelegate::kSoundRingBytes);
    int64_t readerFrames = 0, loopFrames = 0;
    const double reader = ReaderRate(mp4, &readerFrames);
    const double loop = LoopRate(mp4, &loopFrames);
    const auto t0 = Clock::now();
    zemtest::RunTool({ffmpeg, "-loglevel", "error", "-i", mp4, "-f", "null", "-"}, nullptr, std::chrono::minutes(10));
    const double ff = 1500 / Seconds(t0);
    std::printf("clip reader alone: %.1f frames/s (%lld frames)\n", reader, static_cast<long long>(readerFrames));
    std::printf("export loop, null writer: %.1f frames/s (%lld frames)\n", loop, static_cast<long long>(loopFrames));
    std::printf("ffmpeg -i in.mp4 -f null -: %.1f frames/s\n", ff);
    std::printf("loop / clip reader: %.2f (target 0.90); loop / ffmpeg: %.2f\n", reader > 0 ? loop / reader : 0.0,
                ff > 0 ? loop / ff : 0.0);
    EditorStateShutdown();
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
