// The XCB input layer on an Xvfb display of the test's own: a hot-key grab
// caught with and without Num Lock and once per held key, a combination
// another client holds, posted keys arriving in a window as positions with
// the modifiers the flags name, pointer moves and clicks, raw keys, button
// grabs and raw clicks reaching extra listeners, and the pointer devices.
// Skipped where Xvfb is not installed. The Japanese layout runs on Xorg's
// dummy driver (Xvfb keeps its layout whatever setxkbmap says), as root
// only; skipped elsewhere.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xtest.h>

#include "InputDetail.h"
#include "InputLayer.h"
#include "PointerDevices.h"
#include "TestSupport.h"
#include "XvfbServer.h"

using namespace zem::input;

namespace {

template <typename T>
using Owned = std::unique_ptr<T, decltype(&free)>;

// Events from the layer's input thread, taken by the test.
class Collector {
public:
    void Add(const InputEvent& e)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(e);
        m_hotKeys += e.kind == InputEventKind::HotKey;
    }
    // The first event of `kind` (others before it dropped); false on time-out.
    bool Take(InputEventKind kind, InputEvent& out)
    {
        bool found = false;
        zemtest::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_lock);
                while (!m_events.empty()) {
                    InputEvent e = m_events.front();
                    m_events.pop_front();
                    if (e.kind == kind) {
                        out = e;
                        found = true;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::milliseconds(5000), "an input event");
        return found;
    }
    // Events delivered and not taken.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
    }
    // Hot-key events delivered so far, taken or not.
    size_t CountHotKeys()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_hotKeys;
    }

private:
    std::mutex m_lock;
    std::deque<InputEvent> m_events;
    size_t m_hotKeys = 0;
};

// A focused window of another client that records key and button events.
class TestWindow {
public:
    explicit TestWindow(const std::string& display)
    {
        m_conn = xcb_connect(display.c_str(), nullptr);
        const xcb_setup_t* setup = xcb_get_setup(m_conn);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_conn);
        const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                              XCB_EVENT_MASK_BUTTON_RELEASE;
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(m_conn, m_window);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        xcb_set_input_focus(m_conn, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        m_min = setup->min_keycode;
        const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
        m_map.reset(xcb_get_keyboard_mapping_reply(m_conn, xcb_get_keyboard_mapping(m_conn, m_min, count), nullptr));
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }
    ~TestWindow() { xcb_disconnect(m_conn); }
    xcb_connection_t* conn() { return m_conn; }
    xcb_window_t root() const { return m_root; }

    // The next press of a key other than a modifier or lock: keycode,
    // state and the keysym the state picks from the first two levels (0
    // for a key without symbols).
    bool NextKeyPress(uint8_t& keycode, uint16_t& state, uint32_t& keysym)
    {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m_map.get());
        const int per = m_map->keysyms_per_keycode;
        for (;;) {
            Owned<xcb_generic_event_t> ev(WaitEvent(), &free);
            if (!ev) return false;
            if ((ev->response_type & 0x7f) != XCB_KEY_PRESS) continue;
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev.get());
            const uint32_t base = syms[(k->detail - m_min) * per];
            if ((base >= 0xffe1 && base <= 0xffee) || base == 0xff7f) continue;
            keycode = k->detail;
            state = k->state;
            const int level = (state & XCB_MOD_MASK_SHIFT) ? 1 : 0;
            keysym = syms[(keycode - m_min) * per + level];
            if (keysym == 0 && level == 1) keysym = base;
            return true;
        }
    }
    bool NextButtonPress(uint8_t& button)
    {
        for (;;) {
            Owned<xcb_generic_event_t> ev(WaitEvent(), &free);
            if (!ev) return false;
            if ((ev->response_type & 0x7f) != XCB_BUTTON_PRESS) continue;
            button = reinterpret_cast<xcb_button_press_event_t*>(ev.get())->detail;
            return true;
        }
    }
    bool KeyDown(uint8_t keycode)
    {
        Owned<xcb_query_keymap_reply_t> km(xcb_query_keymap_reply(m_conn, xcb_query_keymap(m_conn), nullptr), &free);
        return km && (km->keys[keycode / 8] & (1u << (keycode % 8)));
    }

private:
    xcb_generic_event_t* WaitEvent()
    {
        xcb_generic_event_t* ev = nullptr;
        zemtest::WaitUntil([&] { return (ev = xcb_poll_for_event(m_conn)) != nullptr; },
                           std::chrono::milliseconds(5000), "an X event in the test window");
        return ev;
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    uint8_t m_min = 8;
    Owned<xcb_get_keyboard_mapping_reply_t> m_map{nullptr, &free};
};

// Another client's focused window that reads its key presses the way an
// Xlib program does: a mapping notice fetches the server's mapping of that
// moment, and a press is looked up in the mapping fetched last. Each event
// is handled only `lag` after it arrived, as by a program too busy to keep
// up with the typing.
class LaggingReader {
public:
    LaggingReader(const std::string& display, std::chrono::milliseconds lag) : m_lag(lag)
    {
        m_conn = xcb_connect(display.c_str(), nullptr);
        const xcb_setup_t* setup = xcb_get_setup(m_conn);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        const xcb_window_t window = xcb_generate_id(m_conn);
        const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(m_conn, window);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        xcb_set_input_focus(m_conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        m_min = setup->min_keycode;
        m_count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
        FetchMapping();
        m_thread = std::thread([this] { Run(); });
    }
    ~LaggingReader()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_conn);
    }
    // The keysyms of the presses handled so far, modifiers left out.
    std::vector<uint32_t> Typed()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_typed;
    }

private:
    using Clock = std::chrono::steady_clock;

    void FetchMapping()
    {
        m_map.reset(xcb_get_keyboard_mapping_reply(m_conn, xcb_get_keyboard_mapping(m_conn, m_min, m_count), nullptr));
    }
    void Handle(const xcb_generic_event_t* ev)
    {
        const int type = ev->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            if (reinterpret_cast<const xcb_mapping_notify_event_t*>(ev)->request == XCB_MAPPING_KEYBOARD)
                FetchMapping();
            return;
        }
        if (type != XCB_KEY_PRESS || !m_map) return;
        const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(ev);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m_map.get());
        const int per = m_map->keysyms_per_keycode;
        const uint32_t base = syms[(k->detail - m_min) * per];
        if ((base >= 0xffe1 && base <= 0xffee) || base == 0xff7f) return;
        uint32_t sym = (k->state & XCB_MOD_MASK_SHIFT) && per > 1 ? syms[(k->detail - m_min) * per + 1] : base;
        if (sym == 0) sym = base;
        std::lock_guard<std::mutex> lock(m_lock);
        m_typed.push_back(sym);
    }
    void Run()
    {
        std::deque<std::pair<Clock::time_point, Owned<xcb_generic_event_t>>> pending;
        pollfd pfd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
        while (!m_stop && !xcb_connection_has_error(m_conn)) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(m_conn))
                pending.emplace_back(Clock::now(), Owned<xcb_generic_event_t>(ev, &free));
            const auto now = Clock::now();
            while (!pending.empty() && pending.front().first + m_lag <= now) {
                Handle(pending.front().second.get());
                pending.pop_front();
            }
            // Short polls keep the arrival times close and notice the stop.
            poll(&pfd, 1, 2);
        }
    }

    xcb_connection_t* m_conn = nullptr;
    uint8_t m_min = 8;
    uint8_t m_count = 0;
    Owned<xcb_get_keyboard_mapping_reply_t> m_map{nullptr, &free};
    const std::chrono::milliseconds m_lag;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<uint32_t> m_typed;
    std::thread m_thread;
};

std::string Utf8Of(uint32_t first, uint32_t last)
{
    std::string out;
    for (uint32_t cp = first; cp <= last; ++cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else {
            out += char(0xe0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        }
    }
    return out;
}

class InputXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (m_x.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
        m_in = OpenXcbInput(m_x.Display().c_str());
        ASSERT_TRUE(m_in->Available());
        m_in->SetEventCallback([this](const InputEvent& e) { m_events.Add(e); });
    }
    void Press(int macCode, uint32_t flags)
    {
        ASSERT_TRUE(m_in->PostKey(macCode, true, flags));
        ASSERT_TRUE(m_in->PostKey(macCode, false, flags));
    }

    zemtest::XvfbServer m_x{{"-screen", "0", "1280x800x24"}};
    std::unique_ptr<IInputLayer> m_in;
    Collector m_events;
};

TEST_F(InputXvfb, HotKeyGrabFiresWithNumLockOncePerPressAndRefusesAHeldCombination)
{
    const uint32_t cmdShift = kMaskCommand | kMaskShift;
    ASSERT_TRUE(m_in->GrabHotKey(23, 9, cmdShift));
    InputEvent e;
    Press(9, kFlagCommand | kFlagShift);
    ASSERT_TRUE(m_events.Take(InputEventKind::HotKey, e));
    EXPECT_EQ(e.id, 23);

    // With Num Lock on (the keypad Clear position is Num Lock).
    Press(71, 0);
    Press(9, kFlagCommand | kFlagShift);
    ASSERT_TRUE(m_events.Take(InputEventKind::HotKey, e));
    EXPECT_EQ(e.id, 23);
    Press(71, 0);

    // A second press while the key is held counts once.
    ASSERT_TRUE(m_in->PostKey(55, true, 0));
    ASSERT_TRUE(m_in->PostKey(56, true, 0));
    const uint32_t held = kFlagCommand | kFlagShift;
    ASSERT_TRUE(m_in->PostKey(9, true, held));
    ASSERT_TRUE(m_in->PostKey(9, true, held));
    ASSERT_TRUE(m_in->PostKey(9, false, held));
    ASSERT_TRUE(m_in->PostKey(56, false, 0));
    ASSERT_TRUE(m_in->PostKey(55, false, 0));
    // Raw keys come after everything before them: a marker.
    m_in->WatchRawKeys(true);
    Press(0, 0);
    ASSERT_TRUE(m_events.Take(InputEventKind::RawKeyDown, e));
    EXPECT_EQ(e.macCode, 0u);
    EXPECT_EQ(m_events.CountHotKeys(), 3u);
    m_in->WatchRawKeys(false);

    // After the ungrab the combination is free for another client.
    m_in->UngrabHotKey(23);
    TestWindow other(m_x.Display());
    Owned<xcb_generic_error_t> err(
        xcb_request_check(other.conn(), xcb_grab_key_checked(other.conn(), 1, other.root(), XCB_MOD_MASK_4 | 1, 55,
                                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
        &free);
    EXPECT_EQ(err, nullptr);
    // Super+Shift+M held by another client: refused, nothing left behind.
    xcb_grab_key(other.conn(), 1, other.root(), XCB_MOD_MASK_4 | 1, 58, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    free(xcb_get_input_focus_reply(other.conn(), xcb_get_input_focus(other.conn()), nullptr));
    std::string why;
    EXPECT_FALSE(m_in->GrabHotKey(1, 46, cmdShift, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(m_in->GrabHotKey(2, 18, cmdShift));
}

TEST_F(InputXvfb, PostedKeysArriveAsPositionsWithTheFlagsModifiers)
{
    TestWindow w(m_x.Display());
    struct Row {
        int macCode;
        uint32_t flags;
        uint32_t keysym;  // 0: the key has no symbol in the us layout
    };
    const Row rows[] = {
        {0, 0, 'a'},           {24, 0, '='},          {33, 0, '['},          {42, 0, '\\'}, {0, kFlagShift, 'A'},
        {24, kFlagShift, '+'}, {33, kFlagShift, '{'}, {42, kFlagShift, '|'}, {93, 0, 0},    {94, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.macCode);
        Press(r.macCode, r.flags);
        uint8_t keycode = 0;
        uint16_t state = 0;
        uint32_t sym = 0;
        ASSERT_TRUE(w.NextKeyPress(keycode, state, sym));
        EXPECT_EQ(keycode, EvdevKeycodeOfKeyName(KeyNameOfMacCode(r.macCode)));
        EXPECT_EQ(sym, r.keysym);
    }

    // command+s while Shift is held: Super+s without Shift, Shift back after.
    ASSERT_TRUE(m_in->PostKey(56, true, 0));
    uint8_t keycode = 0;
    uint16_t state = 0;
    uint32_t sym = 0;
    Press(1, kFlagCommand);
    ASSERT_TRUE(w.NextKeyPress(keycode, state, sym));
    EXPECT_EQ(keycode, 39);
    EXPECT_TRUE(state & XCB_MOD_MASK_4);
    EXPECT_FALSE(state & XCB_MOD_MASK_SHIFT);
    EXPECT_TRUE(w.KeyDown(50));
    ASSERT_TRUE(m_in->PostKey(56, false, 0));
    for (uint32_t flags : {0x40000u, 0x840000u}) {
        Press(1, flags);
        ASSERT_TRUE(w.NextKeyPress(keycode, state, sym));
        EXPECT_EQ(keycode, 39);
        EXPECT_TRUE(state & XCB_MOD_MASK_CONTROL) << flags;
        EXPECT_FALSE(w.KeyDown(37));
    }
}

TEST(InputXorgDummy, PostedKeysTypeTheJapaneseLayoutsCharacters)
{
    const std::string setxkbmap = zemtest::FindTool("setxkbmap");
    if (geteuid() != 0 || zemtest::FindTool("Xorg").empty() || setxkbmap.empty() ||
        access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0)
        GTEST_SKIP() << "Xorg's dummy driver needs root, Xorg, the driver and setxkbmap";
    const std::string conf = zemtest::Scratch("dummy.conf");
    ASSERT_TRUE(zemtest::WriteFileText(conf, "Section \"Device\"\n Identifier \"d\"\n Driver \"dummy\"\n"
                                             " VideoRam 65536\nEndSection\n"));
    zemtest::XvfbServer x({"-config", conf, "-logfile", zemtest::Scratch("dummy.log")}, "Xorg");
    if (x.Display().empty()) GTEST_SKIP() << "Xorg with the dummy driver did not start";
    ASSERT_EQ(zemtest::RunTool({setxkbmap, "-display", x.Display(), "jp"}), 0);
    auto in = OpenXcbInput(x.Display().c_str());
    ASSERT_TRUE(in->Available());
    TestWindow w(x.Display());
    struct Row {
        int macCode;
        uint32_t plain;
        uint32_t shifted;
    };
    const Row rows[] = {{0, 'a', 'A'},  {24, '^', '~'},  {33, '@', '`'},
                        {42, ']', '}'}, {93, '\\', '|'}, {94, '\\', '_'}};
    for (const Row& r : rows)
        for (uint32_t flags : {0u, kFlagShift}) {
            SCOPED_TRACE(std::to_string(r.macCode) + " flags " + std::to_string(flags));
            ASSERT_TRUE(in->PostKey(r.macCode, true, flags));
            ASSERT_TRUE(in->PostKey(r.macCode, false, flags));
            uint8_t keycode = 0;
            uint16_t state = 0;
            uint32_t sym = 0;
            ASSERT_TRUE(w.NextKeyPress(keycode, state, sym));
            EXPECT_EQ(sym, flags ? r.shifted : r.plain);
        }
}

// Xvfb's keyboard has about twenty keycodes without symbols, far fewer
// than the characters here, so the typing binds keycodes again and again.
// A program reading half a second late must still see every character as
// typed: a keycode is not bound anew while it may hold unread presses.
TEST_F(InputXvfb, TextWithMoreCharactersThanFreeKeycodesArrivesWholeAtALateReader)
{
    const std::string ascii = Utf8Of(0x21, 0x7e);
    const std::string hiragana = Utf8Of(0x3041, 0x3090);
    struct Row {
        const char* what;
        std::vector<std::string> texts;  // posted one after another
    };
    const Row rows[] = {
        {"one long text", {ascii + hiragana}},
        {"short texts in a row",
         {Utf8Of(0x3041, 0x3060), Utf8Of(0x30a1, 0x30c0), Utf8Of(0x3061, 0x3080), Utf8Of(0x30c1, 0x30e0),
          Utf8Of(0x3041, 0x3060)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LaggingReader reader(m_x.Display(), std::chrono::milliseconds(500));
        std::vector<uint32_t> want;
        for (const std::string& text : row.texts) {
            const std::vector<uint32_t> syms = detail::KeysymsOfText(text);
            want.insert(want.end(), syms.begin(), syms.end());
            ASSERT_TRUE(m_in->PostText(text)) << text;
        }
        zemtest::WaitUntil([&] { return reader.Typed().size() >= want.size(); }, std::chrono::milliseconds(30000),
                           "the late reader handling every press");
        EXPECT_EQ(reader.Typed(), want);
    }
}

TEST_F(InputXvfb, PointerMovesAndClicksInRootCoordinates)
{
    TestWindow w(m_x.Display());
    ASSERT_TRUE(m_in->PostMouseMove(640, 400));
    int32_t x = 0;
    int32_t y = 0;
    ASSERT_TRUE(m_in->PointerPosition(x, y));
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 400);
    const std::pair<int, uint8_t> buttons[] = {{kButtonLeft, 1}, {kButtonMiddle, 2}, {kButtonRight, 3}};
    for (auto [button, xButton] : buttons) {
        ASSERT_TRUE(m_in->PostMouseButton(50, 60, button, true));
        ASSERT_TRUE(m_in->PostMouseButton(50, 60, button, false));
        uint8_t got = 0;
        ASSERT_TRUE(w.NextButtonPress(got));
        EXPECT_EQ(got, xButton);
    }
    ASSERT_TRUE(m_in->PointerPosition(x, y));
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
}

TEST_F(InputXvfb, ButtonGrabsAndRawClicksReachListenersUntilRemoved)
{
    Collector listened;
    const int token = m_in->AddEventListener([&](const InputEvent& e) { listened.Add(e); });
    ASSERT_GT(token, 0);
    m_in->WatchRawButtons(true);
    // Another client: it posts the clicks and tries the same grab.
    auto other = OpenXcbInput(m_x.Display().c_str());
    ASSERT_TRUE(other->Available());
    ASSERT_TRUE(other->PostMouseButton(200, 300, kButtonLeft, true));
    ASSERT_TRUE(other->PostMouseButton(200, 300, kButtonLeft, false));
    InputEvent e;
    ASSERT_TRUE(listened.Take(InputEventKind::RawButtonDown, e));
    EXPECT_EQ(e.button, 1);
    EXPECT_EQ(e.x, 200);
    EXPECT_EQ(e.y, 300);
    ASSERT_TRUE(listened.Take(InputEventKind::RawButtonUp, e));
    ASSERT_TRUE(m_events.Take(InputEventKind::RawButtonDown, e));  // the callback too

    // The fourth button: ours once grabbed, refused to the other client.
    ASSERT_TRUE(m_in->GrabButton(8));
    EXPECT_FALSE(other->GrabButton(8));
    xcb_connection_t* c = xcb_connect(m_x.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    for (uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)})
        xcb_test_fake_input(c, type, 8, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    ASSERT_TRUE(listened.Take(InputEventKind::ButtonDown, e));
    EXPECT_EQ(e.button, 8);
    ASSERT_TRUE(listened.Take(InputEventKind::ButtonUp, e));
    m_in->UngrabButton(8);
    EXPECT_TRUE(other->GrabButton(8));
    other->UngrabButton(8);

    // A removed listener hears nothing more.
    m_in->RemoveEventListener(token);
    listened.Clear();
    m_events.Clear();
    ASSERT_TRUE(other->PostMouseButton(10, 10, kButtonRight, true));
    ASSERT_TRUE(other->PostMouseButton(10, 10, kButtonRight, false));
    ASSERT_TRUE(m_events.Take(InputEventKind::RawButtonUp, e));
    EXPECT_EQ(e.button, 3);
    EXPECT_EQ(listened.Count(), 0u);
    xcb_disconnect(c);
}

TEST_F(InputXvfb, XvfbsPointersHaveNoNaturalScrollingAndNoCompositorRuns)
{
    const auto devices = OpenXcbPointerDevices(m_x.Display().c_str())->List();
    ASSERT_FALSE(devices.empty());  // at least the XTest pointer
    for (const PointerDevice& d : devices) {
        EXPECT_FALSE(d.hasNaturalScroll) << d.name;
        EXPECT_FALSE(OpenXcbPointerDevices(m_x.Display().c_str())->SetNaturalScroll(d.id, true)) << d.name;
    }
    EXPECT_FALSE(CompositingManagerRunning(m_x.Display().c_str()));
    EXPECT_FALSE(CompositingManagerRunning(":9999"));
}

}  // namespace
