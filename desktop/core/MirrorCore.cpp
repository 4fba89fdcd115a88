/*
 * Ties the magnifier window to its capture and passes each new picture on to the clipboard, the
 * delivery channel and the view. Opening posts the capture's start. The capture thread's notice is
 * then posted to the main thread, where putNewPicture takes the picture, copies it if wanted and
 * asks the window to redraw. Settings and switches live in the shared g_Screnvo, and saveConfig is
 * called after they change. Replacing m_Token cancels calls still queued for an earlier capture.
 */
#include "MirrorCore.h"

#include <vector>

#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "winport.h"

namespace screnvo {

namespace {

void Call(const std::function<void()>& fn)
{
    if (fn) fn();
}

}  // namespace

// The token exists from the start because mirrorWindowStart hands out a weak reference to it
// before any capture has run.
CMirrorController::CMirrorController(MirrorLinks links) : m_Links(std::move(links)), m_Token(std::make_shared<int>(0))
{
}

CMirrorController::~CMirrorController()
{
    endVideoMonitor();
    if (m_Window) m_Window->close();
}

double CMirrorController::getCurMagRatio() { return MirrorRatioAt(g_Screnvo.Mirror.Ratio); }

void CMirrorController::mirrorWindowStart()
{
    if (g_Screnvo.Basic.Mirror) return;
    g_Screnvo.Controller.MirrorClipRequest = false;
    m_ViewReady = false;
    m_Picture.reset();
    m_PicturesPut = 0;
    // If no window can be made, Basic.Mirror stays 0 and nothing is saved, so a later call can try
    // again.
    m_Window = m_Links.makeWindow ? m_Links.makeWindow() : nullptr;
    if (!m_Window) return;
    m_Window->orderFront();
    g_Screnvo.Basic.Mirror = 1;
    Call(m_Links.saveConfig);
    Call(m_Links.updateMenu);
    auto start = [this, token = std::weak_ptr<int>(m_Token)] {
        // By the time this runs, the magnifier may have been closed or the controller destroyed.
        // The token is tested first because the members may be read only while the controller
        // lives.
        if (token.lock() && g_Screnvo.Basic.Mirror && m_Window) startVideoMonitor();
    };
    if (m_Links.postToMainThread)
        m_Links.postToMainThread(start);
    else
        start();
}

void CMirrorController::setMirrorWindowPos()
{
    // Full-screen frames are not stored, so the saved placement remains that of the normal window.
    if (!m_Window || g_Screnvo.Basic.MirrorF) return;
    m_Window->frame(g_Screnvo.Basic.MirrorX, g_Screnvo.Basic.MirrorY, g_Screnvo.Basic.MirrorW, g_Screnvo.Basic.MirrorH);
    Call(m_Links.saveConfig);
}

void CMirrorController::mirrorMoveToNext()
{
    if (!m_Window) return;
    const int i = MirrorNextPosition(g_Screnvo.Mirror.Next, g_Screnvo.Mirror.V, kMirrorPositions);
    m_Window->setFrame(g_Screnvo.Mirror.X[i], g_Screnvo.Mirror.Y[i], g_Screnvo.Mirror.W[i], g_Screnvo.Mirror.H[i]);
    m_Window->orderFront();
    Call(m_Links.saveConfig);
}

void CMirrorController::mirrorWindowMinimum()
{
    if (g_Screnvo.Basic.Mirror && m_Window) m_Window->minimize();
}

void CMirrorController::mirrorWindowEnd()
{
    // m_Ending stops a second run when closing the window reports back through windowClosedByUser.
    if (!g_Screnvo.Basic.Mirror || m_Ending) return;
    m_Ending = true;
    // Remembered before the window closes and written back before the save, so a change to MirrorF
    // during closing does not reach the settings.
    const uint8_t fullScreen = g_Screnvo.Basic.MirrorF;
    setMirrorWindowPos();
    if (m_Window) m_Window->close();
    endVideoMonitor();
    // A hand-over in progress finishes before the magnifier is marked closed.
    if (g_Screnvo.Controller.MirrorMutex) {
        // Taking the mutex and releasing it at once only waits for the current holder. The window
        // and picture are dropped after that.
        WaitForSingleObject(g_Screnvo.Controller.MirrorMutex, INFINITE);
        ReleaseMutex(g_Screnvo.Controller.MirrorMutex);
    }
    m_Window.reset();
    m_Picture.reset();
    m_ViewReady = false;
    g_Screnvo.Basic.Mirror = 0;
    Call(m_Links.updateMenu);
    g_Screnvo.Basic.MirrorF = fullScreen;
    Call(m_Links.saveConfig);
    if (m_Links.putFrame) m_Links.putFrame(2, nullptr, 0, 0);
    m_Ending = false;
}

void CMirrorController::startVideoMonitor()
{
    // Ending the old capture first makes this usable as a restart and keeps a single reader
    // running.
    endVideoMonitor();
    zem::screen::IScreenDisplays& layer = m_Links.displays ? m_Links.displays() : zem::screen::Displays();
    auto reader = zem::screen::OpenRectCapture(layer, g_Screnvo.Mirror.Pointer != 0, nullptr);
    // Without a reader the window stays open and capturing() answers false.
    if (!reader) return;
    MirrorCaptureParams params;
    params.displays = MirrorDisplaysNow(layer);
    params.intervalMs = MirrorIntervalMs(g_Screnvo.Mirror.FPSMode);
    params.cursor = g_Screnvo.Mirror.Pointer != 0;
    // A fresh token ties the notices below to this capture. The notice runs on the capture thread
    // and only posts; the token is locked later, on the main thread.
    m_Token = std::make_shared<int>(0);
    auto post = m_Links.postToMainThread;
    auto notice = [this, post, token = std::weak_ptr<int>(m_Token)] {
        if (!post) return;
        post([this, token] {
            if (token.lock()) putNewPicture();
        });
    };
    m_Capture = std::make_unique<CMirrorCapture>(std::move(reader), params, std::move(notice));
    // A new capture has view size 0 and reads nothing until it gets the size here.
    pushViewToCapture();
}

void CMirrorController::endVideoMonitor()
{
    if (!m_Capture) return;
    // The token goes before the thread is stopped, so notices already queued expire even if the
    // stop has to wait.
    m_Token = std::make_shared<int>(0);
    m_Capture->stop();
    m_Capture.reset();
}

void CMirrorController::updateMyStyle(bool restart)
{
    if (!m_Window) return;
    m_Window->updateStyle();
    if (restart) {
        endVideoMonitor();
        startVideoMonitor();
    }
}

void CMirrorController::updateDisplay()
{
    pushViewToCapture();
    if (m_Window) m_Window->updateDisplay();
}

void CMirrorController::onMenuDeliverySetup()
{
    g_Screnvo.Basic.DeliveryMirror = g_Screnvo.Basic.DeliveryMirror ? 0 : 1;
    if (!g_Screnvo.Basic.DeliveryMirror && m_Links.putFrame) m_Links.putFrame(2, nullptr, 0, 0);
    Call(m_Links.saveConfig);
}

void CMirrorController::viewReady()
{
    m_ViewReady = true;
    // The first drawing may have settled the view's size, so the capture gets it again.
    pushViewToCapture();
}

void CMirrorController::windowClosedByUser()
{
    // The window is already going: only the controller's side remains.
    mirrorWindowEnd();
}

void CMirrorController::pushViewToCapture()
{
    if (!m_Capture || !m_Window) return;
    int32_t w = 0, h = 0, pw = 0, ph = 0;
    bool hiDpi = false;
    m_Window->viewSize(w, h, pw, ph, hiDpi);
    m_Capture->setView(w, h, getCurMagRatio(), MirrorFreeZoneAt(g_Screnvo.Mirror.Mode));
}

void CMirrorController::putNewPicture()
{
    if (!m_Capture) return;
    bool isNew = false;
    // Taking the picture re-arms the notice even when the checks below drop it. A picture dropped
    // before viewReady is not put later; the next one takes its place.
    auto pic = m_Capture->takePicture(&isNew);
    if (!pic || !isNew || !g_Screnvo.Basic.Mirror || !m_ViewReady || !m_Window) return;
    HANDLE mutex = g_Screnvo.Controller.MirrorMutex;
    // Held while the picture is replaced and copied, which is the hand-over mirrorWindowEnd waits
    // for.
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    m_Picture = pic;
    ++m_PicturesPut;
    // The exchange clears the request as it reads it, so one request yields at most one clipboard
    // copy.
    const bool clip = g_Screnvo.Controller.MirrorClipRequest.exchange(false);
    const bool deliver = g_Screnvo.Basic.DeliveryMirror != 0;
    if (clip || deliver) {
        int32_t w = 0, h = 0, pw = 0, ph = 0;
        bool hiDpi = false;
        m_Window->viewSize(w, h, pw, ph, hiDpi);
        int32_t cw = 0;
        int32_t ch = 0;
        MirrorCopySize(pw, ph, getCurMagRatio(), hiDpi && g_Screnvo.Mirror.HiDPIDisp, cw, ch);
        std::vector<uint32_t> copy;
        MirrorCopyArea(pic->pixels.empty() ? nullptr : pic->pixels.data(), pic->rect, cw, ch, copy);
        if (cw > 0 && ch > 0) {
            if (clip && m_Links.copyToClipboard) m_Links.copyToClipboard(copy.data(), cw, ch);
            if (deliver && m_Links.putFrame) m_Links.putFrame(2, copy.data(), cw, ch);
        }
    }
    // Released before the redraw, so the window's drawing does not run under the mutex.
    if (mutex) ReleaseMutex(mutex);
    m_Window->updateDisplay();
}

}  // namespace screnvo
