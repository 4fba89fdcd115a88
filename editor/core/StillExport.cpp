#include "StillExport.h"

#include <cmath>

#include "AppDelegate.h"
#include "BmpUtil.h"
#include "DialogThreads.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "ImageHelpers.h"
#include "MovieListFile.h"  // kListWriteFailed

namespace zemcut {

namespace {

constexpr int32_t kMaxStillWidth = 16384;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

}  // namespace

void FinishCurrentPicture(AppDelegate& app, const tagEditorConfig& settings, std::vector<uint32_t>& frame, int32_t& cx,
                          int32_t cy)
{
    const double sec = app.controlBar() ? app.controlBar()->getCurPos() : 0.0;
    app.exeFilterWithTelop(settings, frame.data(), cx, cy, 3, sec);
    for (uint32_t& p : frame) p |= 0xFF000000u;
    // The aspect dialog takes any number: a term that is no positive finite
    // number, or a width no picture can have, leaves the picture as it is.
    const double h = settings.m_AspectH;
    const double v = settings.m_AspectV;
    if (!settings.m_AspectUse || !std::isfinite(h) || !std::isfinite(v) || h <= 0.0 || v <= 0.0) return;
    const double w = std::trunc(cy * h / v);
    if (!(w >= 1.0 && w <= kMaxStillWidth)) return;
    const auto outW = static_cast<int32_t>(w);
    std::vector<uint32_t> stretched(static_cast<size_t>(outW) * static_cast<size_t>(cy));
    CBmpUtil::Raw_Stretch(frame.data(), cx, cy, stretched.data(), outW, cy);
    frame.swap(stretched);
    cx = outW;
}

bool SaveCurrentPicture(AppDelegate& app, const char* path, int32_t format)
{
    if (path == nullptr || path[0] == '\0') return false;
    // The picture is finished with the settings as they are when it is saved.
    const tagEditorConfig settings = EditorState().m_Config;
    std::vector<uint32_t> frame;
    int32_t cx = 0;
    int32_t cy = 0;
    // A frame the reader cannot give stays white at the size it would have had.
    app.grabCurrentFrame(frame, cx, cy, kWhite);
    if (cx <= 0 || cy <= 0 || frame.size() != static_cast<size_t>(cx) * static_cast<size_t>(cy)) return false;
    FinishCurrentPicture(app, settings, frame, cx, cy);
    if (!SaveSnapshotFile(path, frame.data(), cx, cy, format)) {
        app.host()->ShowMessage(kListWriteFailed, kOneButtonMessage);
        return false;
    }
    return true;
}

void InstallStillExport(DialogThreads& threads)
{
    AppDelegate& app = threads.app();
    threads.saveFile.run = [&app](int32_t type, const char* path) { SaveCurrentPicture(app, path, type); };
    threads.saveFile.choices = 0b111;
}

}  // namespace zemcut
