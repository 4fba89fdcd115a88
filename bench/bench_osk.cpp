// Time from a synthetic click on the on-screen keyboard's "a" to the key
// press seen by another window that has the focus, on an Xvfb display of
// its own: the click goes out through XTest from one connection, reaches
// the keyboard window through Qt's event loop, which posts the key through
// XTest again; the server delivers it to the focused receiver window. A
// timing program, not a test.
//
//   bench_osk [clicks]   (default 500)
//
// Printed: median, 95th percentile and worst time in milliseconds; the aim
// is a 95th percentile below 10 ms.

#include <xcb/xcb.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "InputLayer.h"
#include "ScreenKeyTable.h"
#include "ScreenKeyboard.h"
#include "ScrenvoState.h"
#include "ViewScreenKey.h"
#include "XvfbServer.h"

using namespace screnvo;

namespace {

using Clock = std::chrono::steady_clock;

// A plain X window that takes the focus and reports key presses.
class Receiver {
public:
    explicit Receiver(const char* display) : m_c(xcb_connect(display, nullptr))
    {
        if (xcb_connection_has_error(m_c)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        const uint32_t mask[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, mask);
        xcb_map_window(m_c, m_window);
        xcb_flush(m_c);
        while (xcb_generic_event_t* ev = xcb_wait_for_event(m_c)) {
            const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
            free(ev);
            if (mapped) break;
        }
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        xcb_flush(m_c);
    }
    ~Receiver() { xcb_disconnect(m_c); }

    bool ok() const { return m_window != 0; }
    // True once a press of `keycode` arrived.
    bool pressed(uint32_t keycode)
    {
        bool seen = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(m_c)) {
            if ((ev->response_type & 0x7f) == XCB_KEY_PRESS &&
                reinterpret_cast<xcb_key_press_event_t*>(ev)->detail == keycode)
                seen = true;
            free(ev);
        }
        return seen;
    }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_window = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const int clicks = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    zemtest::XvfbServer x({"-screen", "0", "1280x720x24"});
    if (x.Display().empty()) {
        fprintf(stderr, "bench_osk: Xvfb could not be started\n");
        return 77;
    }
    setenv("DISPLAY", x.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    ScrenvoStateInit();
    Receiver receiver(x.Display().c_str());
    auto mouse = zem::input::OpenXcbInput(x.Display().c_str());  // the user's mouse
    if (!receiver.ok() || !mouse->Available()) {
        fprintf(stderr, "bench_osk: no X connection\n");
        return 1;
    }
    {
        ScreenKeyboard keyboard(nullptr);
        keyboard.show(true);
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ViewScreenKey* view = keyboard.view();
        constexpr int kA = 41;
        const auto& a = g_ScreenKeyTable[kA];
        const double ratio = view->width() / 100.0;
        const QPoint at = view->mapToGlobal(QPoint(int((a.x + a.w / 2) * ratio), int((a.y + a.h / 2) * ratio)));
        const uint32_t keycode = zem::input::EvdevKeycodeOfKeyName(zem::input::KeyNameOfMacCode(int(a.code)));

        std::vector<double> ms;
        for (int i = 0; i < clicks; ++i) {
            const Clock::time_point clicked = Clock::now();
            mouse->PostMouseButton(at.x(), at.y(), zem::input::kButtonLeft, true);
            bool seen = false;
            while (!seen && Clock::now() - clicked < std::chrono::seconds(2)) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                seen = receiver.pressed(keycode);
            }
            const Clock::time_point arrived = Clock::now();
            mouse->PostMouseButton(at.x(), at.y(), zem::input::kButtonLeft, false);
            if (!seen) {
                fprintf(stderr, "bench_osk: click %d typed nothing\n", i);
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(arrived - clicked).count());
            // Let the release go through before the next click.
            const Clock::time_point settle = Clock::now() + std::chrono::milliseconds(2);
            while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        std::sort(ms.begin(), ms.end());
        printf("on-screen keyboard click to key press in another window, %d clicks on Xvfb: median %.3f ms, "
               "95th percentile %.3f ms, worst %.3f ms (aim: 95th percentile below 10 ms)\n",
               clicks, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back());
    }
    ScrenvoStateShutdown();
    return 0;
}
