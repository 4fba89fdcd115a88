// Frames per second of ZEMCut's preview path on 1920 x 1080 frames: the copy
// into the preview buffer, the picture chain, the volume overlay and the
// draw of the frame into a 1280 x 720 view (QPainter, linear scaling), with
// the chain off and with the five adjustments on. Beside it ffmpeg's
// decode-and-filter of a 1920 x 1080 30 fps H.264 clip with the nearest
// filters (eq, hue). The figure to reach is the source's 30 fps with the
// adjustments on. A timing program, never a test.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "PictureChain.h"
#include "PreviewRender.h"
#include "RingBuf.h"

using namespace zemcut;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
// At the target of 30 fps one run of PreviewFps takes 4 s, since 120 / 30 = 4.
constexpr int kFrames = 120;

// Times kFrames passes of one unchanged source frame through the chain and the draw, and divides
// by the wall time. The chain settings come from the shared EditorState().m_Config, so the caller
// sets them before the call.
double PreviewFps(AppDelegate& app, const std::vector<uint32_t>& frame)
{
    // Allocated before the clock starts. Its pixels start uninitialised, which does no harm
    // because each draw covers the whole view.
    QImage view(1280, 720, QImage::Format_RGB32);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        // The controller's mutex is held for drawRawData only and released before the preview
        // buffer is locked, so this loop never holds both locks.
        WaitForSingleObject(app.m_Mutex, INFINITE);
        app.drawRawData(frame.data(), kW, kH);
        ReleaseMutex(app.m_Mutex);
        PreviewBuffer* b = app.previewBuffer();
        b->lockBuffer();
        QPainter p(&view);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // This QImage wraps m_RawData without copying it, at 1920 * 4 = 7680 bytes per row, so the
        // buffer must stay locked until drawImage has returned.
        p.drawImage(QRectF(0, 0, 1280, 720),
                    QImage(reinterpret_cast<const uchar*>(b->m_RawData.get()), kW, kH, kW * 4, QImage::Format_RGB32));
        b->unlockBuffer();
    }
    return kFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The clip must hold 300 frames, as the 10 s at 30 fps made in main do; another length would give
// a wrong rate. The time includes ffmpeg's start, and a failed run gives 0.0.
double FfmpegFps(const std::string& clip)
{
    const std::string cmd = "ffmpeg -loglevel error -i '" + clip +
                            "' -vf eq=brightness=0.2:contrast=1.5:saturation=0.5,hue=h=30 -f null - </dev/null";
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return 0.0;
    return 300 / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    // The last argument 0 keeps a value already set in the environment. Qt picks its platform when
    // QGuiApplication is constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QGuiApplication qapp(argc, argv);
    EditorStateInit();
    EditorState().m_SoundRingBuf->AllocBuf(AppDelegate::kSoundRingBytes);
    FakeEditorHost host;
    auto app = std::make_unique<AppDelegate>(&host);
    app->initProperty();

    // A gradient that wraps every 256 pixels: x = 300, y = 5 gives red 44, green 5 and blue 41, so
    // 0xFF2C0529.
    std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            frame[static_cast<size_t>(y) * kW + x] = 0xFF000000u | ((x & 0xFF) << 16) | ((y & 0xFF) << 8) |
                                                     ((x ^ y) & 0xFF);
    }
    using Filter = void (*)(uint32_t*, int32_t, int32_t, int32_t);
    const std::pair<const char*, Filter> filters[] = {{"brightness", exeFilter_Bright},
                                                      {"contrast", exeFilter_Contrast},
                                                      {"saturation", exeFilter_Saturation},
                                                      {"temperature", exeFilter_Temp},
                                                      {"colour", exeFilter_Color}};
    for (auto [name, fn] : filters) {
        // Each filter starts from the clean frame, but its ten passes work on their own output.
        // The copy is made before the clock starts.
        std::vector<uint32_t> work = frame;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i) fn(work.data(), kW, kH, 30);
        std::printf("%s: %.2f ms per frame\n", name,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 10);
    }
    // Set ahead of both runs, so the overlay's cost is in both figures.
    EditorState().m_Config.m_VolumeTelop = 1;
    const double off = PreviewFps(*app, frame);
    // Nothing clears these flags again, so the run with the chain off has to come first.
    EditorState().m_Config.m_BrightUse = EditorState().m_Config.m_ContrastUse = EditorState().m_Config.m_SaturationUse =
        EditorState().m_Config.m_TempUse = EditorState().m_Config.m_ColorUse = 1;
    EditorState().m_Config.m_Bright = 20;
    EditorState().m_Config.m_Contrast = 50;
    EditorState().m_Config.m_Saturation = -50;
    EditorState().m_Config.m_Temp = 30;
    EditorState().m_Config.m_Color = 30;
    const double on = PreviewFps(*app, frame);

    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/zem-bench-preview-XXXXXX";
    double ff = 0.0;
    if (mkdtemp(dir)) {
        const std::string clip = std::string(dir) + "/clip.mp4";
        const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -c:v libx264 "
                                 "-preset ultrafast -pix_fmt yuv420p '" +
                                 clip + "'";
        if (std::system(make.c_str()) == 0) ff = FfmpegFps(clip);
        // rmdir removes only an empty folder, so the clip goes first, even after a failed encode.
        std::remove(clip.c_str());
        rmdir(dir);
    }
    std::printf("preview path 1920x1080 -> 1280x720: chain off %.1f fps, five adjustments on %.1f fps (target 30)\n",
                off, on);
    // With 60 fps for the preview and 120 for ffmpeg the ratio is 0.50; it prints as 0.00 when
    // ffmpeg gave no figure.
    std::printf("ffmpeg decode + eq,hue of 300 frames: %.1f fps; preview/ffmpeg ratio %.2f\n", ff,
                ff > 0 ? on / ff : 0.0);
    // Without this reset the controller would be destroyed at the end of main, after the editor
    // state had been shut down.
    app.reset();
    EditorStateShutdown();
    return 0;
}
