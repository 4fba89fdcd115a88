// Time of one render of ZEMCut's control bar (status strip, gradient,
// sliders with marks, ticks and ranges, images, time text) at a 1280-point
// wide bar, ratios 1 and 2, and of a full rebuild (layout, image loading and
// scaling, bitmap). Offscreen; prints milliseconds per call.
#include <QApplication>
#include <chrono>
#include <cstdio>

#include "AppDelegate.h"
#include "ControlView.h"
#include "EditorMainWindow.h"
#include "EditorState.h"
#include "QtEditorHost.h"

using namespace zemcut;

namespace {

template <typename F>
double MsPerCall(int n, F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f(i);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qgetenv("ZEM_RESOURCE_DIR").isEmpty()) qputenv("ZEM_RESOURCE_DIR", ZEM_EDITOR_RESOURCE_DIR);
    QApplication qapp(argc, argv);
    EditorStateInit();
    {
        EditorMainWindow window;
        QtEditorHost host(&window);
        AppDelegate app(&host);
        window.setDelegate(&app);
        app.m_InitEnd = true;
        ControlView& bar = *window.controlView();
        bar.resize(1280, 64);
        for (double r : {1.0, 2.0}) {
            app.m_HiDpiRatio = r;
            bar.setM_ResInitEnd(false);
            bar.prepareBitmap();
            bar.setAllLen(3600.0);
            const double ticks[] = {600, 1200, 1800, 2400, 3000};
            bar.setBlockMark(5, ticks);
            bar.setTelopPicMark(2, new tagTelopPicMark[2]{{0, 100, 400}, {1, 900, 1500}});
            bar.setZoomMark(1, new tagZoomMark[1]{{2000, 2600}});
            bar.setMark(0, 300);
            bar.setMark(1, 3300);
            bar.setText("字幕 ノイズ除去 ズーム");
            const double render = MsPerCall(500, [&](int i) {
                bar.setM_SeekPos(i);
                bar.makeBitmap();
            });
            const double rebuild = MsPerCall(20, [&](int) {
                bar.setM_ResInitEnd(false);
                bar.prepareBitmap();
            });
            std::printf("r=%.0f render %.3f ms, rebuild %.3f ms\n", r, render, rebuild);
            QApplication::processEvents();
        }
        window.setDelegate(nullptr);
    }
    EditorStateShutdown();
    return 0;
}
