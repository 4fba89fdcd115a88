#include "ScreenKeyboard.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "ScreenDesktops.h"
#include "ScreenKeyTable.h"
#include "ScrenvoState.h"
#include "ViewScreenKey.h"

namespace screnvo {

namespace {
constexpr int kInitialWidth = 800;
constexpr int kAboveBottom = 100;  // the first place: this far above the screen's bottom edge
}  // namespace

ScreenKeyboard::ScreenKeyboard(std::function<void()> updateMenu) : m_UpdateMenu(std::move(updateMenu)) {}

ScreenKeyboard::~ScreenKeyboard()
{
    // Quitting leaves no key down on the server.
    if (m_Shown) ScreenKeysPostHidden();
}

bool ScreenKeyboard::show(bool on)
{
    if (!on) {
        if (m_ViewScreenKey) m_ViewScreenKey->hide();
        hidden();
        return true;
    }
    if (!m_ViewScreenKey) {
        m_ViewScreenKey = std::make_unique<ViewScreenKey>();
        m_ViewScreenKey->onClose = [this] { windowWillClose(); };
        m_ViewScreenKey->resize(kInitialWidth, ScreenKeyboardHeight(kInitialWidth));
        screenResize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect s = screen->geometry();
            const QSize size = m_ViewScreenKey->size();
            m_ViewScreenKey->move(s.x() + (s.width() - size.width()) / 2,
                                  s.bottom() + 1 - kAboveBottom - size.height());
        }
    }
    updateWorkspaceBehavior();
    m_ViewScreenKey->show();
    // The property above can be overwritten when Qt maps the window again,
    // and the window manager ignores requests for a window it does not manage
    // yet; asked again once it has had time to take the mapped window (a busy
    // machine can take a while), it moves it. The requests change nothing
    // when repeated.
    for (int ms : {100, 500, 2000})
        QTimer::singleShot(ms, m_ViewScreenKey.get(), [this] { updateWorkspaceBehavior(); });
    if (!m_Shown) ScreenKeysPostShown();
    m_Shown = true;
    m_ViewScreenKey->timerTask(true);
    return true;
}

void ScreenKeyboard::updateWorkspaceBehavior()
{
    // Only a window of the X platform has an X window to move.
    if (!m_ViewScreenKey || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    zem::screen::SetWindowOnAllDesktops(uint32_t(m_ViewScreenKey->winId()), g_Screnvo.Keyboard.Workspace != 0);
}

void ScreenKeyboard::screenResize()
{
    if (!m_ViewScreenKey) return;
    const int w = m_ViewScreenKey->width();
    m_ViewScreenKey->resize(w, ScreenKeyboardHeight(w));
}

void ScreenKeyboard::hidden()
{
    if (m_ViewScreenKey) m_ViewScreenKey->timerTask(false);
    if (m_Shown) ScreenKeysPostHidden();
    m_Shown = false;
}

void ScreenKeyboard::windowWillClose()
{
    g_Screnvo.Basic.ScreenKey = 0;
    if (m_UpdateMenu) m_UpdateMenu();
    hidden();
}

}  // namespace screnvo
