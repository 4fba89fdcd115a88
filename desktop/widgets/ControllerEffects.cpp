/*
 * Binds the mouse effects object to Qt and to the X display. The constructor fills a table of
 * callbacks and hands it to CMouseEffects with the input layer and the pointer devices; the
 * controller's calls are then passed on to that object. The callbacks capture this object and
 * `host`, and the timers they start are kept here in a map by id.
 */
#include "ControllerEffects.h"

#include <QApplication>
#include <QWidget>

#include "MyModalDialog.h"
#include "TransparentWindow.h"

namespace screnvo {

ControllerEffects::ControllerEffects(zem::input::IInputLayer& input, IScrenvoHost& host,
                                     std::unique_ptr<zem::input::IPointerDevices> devices)
    : m_Devices(std::move(devices))
{
    // The XCB devices and the compositing check apply to Qt's xcb platform alone. Elsewhere
    // devices passed in are kept, and without them m_Devices stays null.
    const bool onX = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!m_Devices && onX) m_Devices = zem::input::OpenXcbPointerDevices();
    // Read once: a compositing manager started later leaves the rings
    // shaped, which still shows them.
    m_Translucent = onX && zem::input::CompositingManagerRunning();

    MouseEffectsCalls c;
    c.postToMainThread = [&host](std::function<void()> fn) { host.postToMainThread(std::move(fn)); };
    c.dialogCount = [] { return g_DialogCount.load(); };
    c.openOverlay = [this](int32_t x, int32_t y) -> std::unique_ptr<IMouseOverlay> {
        return std::make_unique<screnvo::TransparentWindow>(x, y, m_Translucent);
    };
    c.overOwnWindow = [this](int32_t x, int32_t y) {
        const screnvo::TransparentWindow* o = overlay();
        // The overlay is a top-level widget too, so without this exception a point on it would
        // count as the program's own window.
        const QWidget* skip = o ? o->view() : nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != skip && w->isVisible() && w->frameGeometry().contains(x, y)) return true;
        return false;
    };
    c.startTimer = [this](int periodMs, std::function<void()> tick) {
        auto timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(periodMs);
        QObject::connect(timer.get(), &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        timer->start();
        // Ids count up from 1, so a stopped timer's id is not handed to the next one.
        m_Timers[++m_LastTimer] = std::move(timer);
        return m_LastTimer;
    };
    c.stopTimer = [this](int id) {
        auto it = m_Timers.find(id);
        if (it == m_Timers.end()) return;
        // A timer may be stopped from its own tick: deleted once it returns.
        it->second->stop();
        // The map must give up ownership before the erase, which would otherwise delete the timer
        // in the middle of its timeout signal.
        it->second.release()->deleteLater();
        m_Timers.erase(it);
    };
    m_Effects = std::make_unique<CMouseEffects>(std::move(c), input, m_Devices.get());
}

ControllerEffects::~ControllerEffects()
{
    // The effects end first because their callbacks use m_Timers and they hold a plain pointer to
    // the devices.
    m_Effects.reset();
    m_Timers.clear();
}

screnvo::TransparentWindow* ControllerEffects::overlay()
{
    // m_Effects is still null while its constructor runs, and a callback may ask for the overlay
    // then. A null window passes through the cast as null.
    return dynamic_cast<screnvo::TransparentWindow*>(m_Effects ? m_Effects->mouseWindow() : nullptr);
}

void ControllerEffects::setMouseClickMonitor(bool on) { m_Effects->setMouseClickMonitor(on); }
// Each half (button mapping, reversal) is applied or removed on its own.
void ControllerEffects::installMouseTap(bool, bool) { m_Effects->evaluate(); }
void ControllerEffects::removeMouseTap() { m_Effects->evaluate(); }
bool ControllerEffects::mouseWindowExists() { return m_Effects->mouseWindow() != nullptr; }
void ControllerEffects::mouseWindowStart() { m_Effects->mouseWindowStart(); }
void ControllerEffects::startEffectTimer() { m_Effects->startEffectTimer(); }
void ControllerEffects::setClick(int kind, int stat)
{
    // Without an overlay there are no rings to change, and the click is dropped.
    if (IMouseOverlay* o = m_Effects->mouseWindow()) o->rings().setClick(kind, stat != 0);
}
bool ControllerEffects::clickTimerRunning() { return m_Effects->clickTimerRunning(); }
void ControllerEffects::startClickTimer() { m_Effects->startClickTimer(); }
bool ControllerEffects::wheelReversalAvailable() { return m_Effects->wheelState() != "not available"; }

}  // namespace screnvo
