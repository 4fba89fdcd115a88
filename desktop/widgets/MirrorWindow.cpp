#include "MirrorWindow.h"

#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <ctime>

#include "AppDelegate.h"
#include "DesktopFrame.h"
#include "Displays.h"
#include "DlgMagPos.h"
#include "ImageHelpers.h"
#include "MainQueue.h"
#include "MirrorCore.h"
#include "MirrorView.h"
#include "MyModalDialog.h"
#include "MyOpenGLView.h"
#include "ScreenDesktops.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"

namespace screnvo {

MirrorWindow::MirrorWindow(CMirrorController& controller) : QWidget(nullptr), m_Controller(controller)
{
    setWindowTitle(QStringLiteral("拡大鏡"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_GLView = new MyOpenGLView([this] { return m_Controller.picture(); }, [this] { m_Controller.viewReady(); },
                                nullptr);
    MirrorMenuActions actions;
    actions.fullScreen = [this] { onMenuFullScreen(); };
    actions.minimize = [this] { m_Controller.mirrorWindowMinimum(); };
    actions.delivery = [this] { m_Controller.onMenuDeliverySetup(); };
    actions.windowPos = [this] { onMenuWindowPos(); };
    // The close runs after the menu has gone, as the window goes with it.
    actions.close = [this] {
        QPointer<MirrorWindow> self(this);
        CMirrorController* ctl = &m_Controller;
        PostToMainThread([self, ctl] {
            if (self) ctl->mirrorWindowEnd();
        });
    };
    m_ControlView = new MirrorView(m_GLView, std::move(actions), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ControlView);
    windowDidLoad();
}

MirrorWindow::~MirrorWindow() = default;

void MirrorWindow::windowDidLoad()
{
    if (getDisplayNoFromPoint(g_Screnvo.Basic.MirrorX, g_Screnvo.Basic.MirrorY) < 0) g_Screnvo.Basic.MirrorW = 0;
    resize(kMirrorDefaultWidth, kMirrorDefaultHeight);
    updateStyle();
    // Shown first, so the window manager's frame is known when placing.
    show();
    if (!g_Screnvo.Mirror.Position || g_Screnvo.Basic.MirrorW <= 0 || g_Screnvo.Basic.MirrorH <= 0) {
        const QRect main = MainScreenGeometry();
        setGeometry(QRect(QPoint(main.x() + (main.width() - width()) / 2, main.y() + (main.height() - height()) / 2),
                          size()));
        g_Screnvo.Basic.MirrorF = 0;
    } else {
        setFrame(g_Screnvo.Basic.MirrorX, g_Screnvo.Basic.MirrorY, g_Screnvo.Basic.MirrorW, g_Screnvo.Basic.MirrorH);
        if (g_Screnvo.Basic.MirrorF) showFullScreen();
    }
    // The window now exists on the X server: the all-desktops state can be set.
    zem::screen::SetWindowOnAllDesktops(uint32_t(winId()), g_Screnvo.Mirror.WorkSpace != 0);
}

// The stored frame is the window's content: the window manager's frame is
// not known before it has framed the window, and a frame stored with it and
// applied without it would grow the window at every opening.
void MirrorWindow::frame(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const
{
    QtToDesktopFrame(geometry(), MainScreenGeometry(), x, y, w, h);
}

void MirrorWindow::setFrame(int32_t x, int32_t y, int32_t w, int32_t h)
{
    setGeometry(DesktopFrameToQt(x, y, std::max(w, 1), std::max(h, 1), MainScreenGeometry()));
    update();
}

void MirrorWindow::orderFront()
{
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void MirrorWindow::minimize()
{
    if (m_ControlView->dialogOpen()) return;
    showMinimized();
}

void MirrorWindow::close()
{
    m_Closing = true;
    QWidget::close();
}

void MirrorWindow::updateDisplay() { m_GLView->updateDisplay(); }

void MirrorWindow::updateStyle()
{
    // The shadow setting has no counterpart: the window manager draws them.
    const bool top = g_Screnvo.Mirror.Top != 0;
    if (top != m_OnTop) {
        m_OnTop = top;
        const bool shown = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, top);
        if (shown) show();
    }
    if (testAttribute(Qt::WA_WState_Created))
        zem::screen::SetWindowOnAllDesktops(uint32_t(winId()), g_Screnvo.Mirror.WorkSpace != 0);
}

void MirrorWindow::viewSize(int32_t& w, int32_t& h, int32_t& pointsW, int32_t& pointsH, bool& hiDpi) const
{
    const double ratio = m_GLView->devicePixelRatioF();
    pointsW = m_GLView->width();
    pointsH = m_GLView->height();
    hiDpi = ratio != 1.0;
    w = g_Screnvo.Mirror.HiDPIDisp ? int32_t(pointsW * ratio) : pointsW;
    h = g_Screnvo.Mirror.HiDPIDisp ? int32_t(pointsH * ratio) : pointsH;
}

void MirrorWindow::onMenuFullScreen()
{
    if (m_ControlView->dialogOpen()) return;
    if (!QWidget::isFullScreen()) m_Controller.setMirrorWindowPos();
    g_Screnvo.Controller.MirrorToggleTime = int64_t(time(nullptr));
    if (QWidget::isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void MirrorWindow::onMenuWindowPos()
{
    if (m_ControlView->dialogOpen()) return;
    m_ControlView->setDialogOpen(true);
    QPointer<MirrorWindow> self(this);
    auto done = [self] {
        PostToMainThread([self] {
            if (self) self->m_ControlView->setDialogOpen(false);
        });
    };
    // The dialog's own thread, as every dialog of the program runs: the
    // dialog base shows it on the main thread and this thread waits.
    const bool modal = IsModalDialogStyle(g_Screnvo.Basic.WindowBkType);
    const bool started = StartDlgThread(
        [self, modal] {
            auto dlg = std::make_shared<DlgMagPos>();
            bool open = false;
            RunOnMainThreadAndWait([&] {
                open = !self.isNull();
                if (open) dlg->setParentWnd(self.data());
            });
            if (open) dlg->run(modal);
        },
        done);
    if (!started) m_ControlView->setDialogOpen(false);
}

void MirrorWindow::closeEvent(QCloseEvent* e)
{
    if (m_Closing) {
        e->accept();
        return;
    }
    if (m_ControlView->dialogOpen()) {
        e->ignore();
        return;
    }
    // The window manager's close button: the controller ends the magnifier
    // once this event is over (it deletes this window).
    e->accept();
    QPointer<MirrorWindow> self(this);
    CMirrorController* ctl = &m_Controller;
    PostToMainThread([self, ctl] {
        if (self) ctl->windowClosedByUser();
    });
}

void MirrorWindow::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange && !m_Closing) g_Screnvo.Basic.MirrorF = QWidget::isFullScreen() ? 1 : 0;
    QWidget::changeEvent(e);
}

void MirrorWindow::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    m_Controller.updateDisplay();
}

std::unique_ptr<CMirrorController>
MakeMirrorController(std::function<void()> saveConfig, std::function<void()> updateMenu,
                     std::function<void(int channel, const uint32_t* pixels, int w, int h)> putFrame)
{
    MirrorLinks l;
    l.saveConfig = std::move(saveConfig);
    l.updateMenu = std::move(updateMenu);
    l.postToMainThread = [](std::function<void()> fn) { PostToMainThread(std::move(fn)); };
    // The windows reach the controller made below.
    auto owner = std::make_shared<CMirrorController*>(nullptr);
    l.makeWindow = [owner]() -> std::unique_ptr<IMirrorWindow> { return std::make_unique<MirrorWindow>(**owner); };
    l.copyToClipboard = CopyImageToPasteboard;
    l.putFrame = putFrame ? std::move(putFrame) : DeliveryServer_PutFrame;
    auto ctl = std::make_unique<CMirrorController>(std::move(l));
    *owner = ctl.get();
    return ctl;
}

namespace {

class AppMirror final : public IAppMirror {
public:
    explicit AppMirror(CMirrorController& mirror) : m_Mirror(mirror) {}
    void mirrorWindowStart() override { m_Mirror.mirrorWindowStart(); }
    void mirrorWindowEnd() override { m_Mirror.mirrorWindowEnd(); }
    void setMirrorWindowPos() override { m_Mirror.setMirrorWindowPos(); }
    void mirrorMoveToNext() override { m_Mirror.mirrorMoveToNext(); }
    void mirrorUpdateDisplay() override { m_Mirror.updateDisplay(); }
    // Screen changes restart the capture of an open magnifier only.
    void startVideoMonitor() override
    {
        if (g_Screnvo.Basic.Mirror) m_Mirror.startVideoMonitor();
    }
    void endVideoMonitor() override { m_Mirror.endVideoMonitor(); }

private:
    CMirrorController& m_Mirror;
};

}  // namespace

std::unique_ptr<IAppMirror> MakeAppMirror(CMirrorController& mirror) { return std::make_unique<AppMirror>(mirror); }

}  // namespace screnvo
