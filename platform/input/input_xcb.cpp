// The X input layer over XCB: passive key and button grabs on the root
// window, XInput 2.2 raw events, XTest for posted keys, moves and clicks,
// and XKB for the server's key names and detectable auto-repeat.
//
// One connection serves both sides: the input thread waits for events on
// it while the main thread sends grabs and posted input. libxcb is thread
// safe, and a grab's events go to the connection that made the grab, so
// the grabs cannot live on another connection. The thread is stopped by a
// client message sent to a window of ours.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// The XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "InputDetail.h"
#include "InputLayer.h"

namespace zem::input {

using namespace detail;

namespace {

constexpr uint32_t kKeysymShiftL = 0xffe1;
constexpr uint32_t kKeysymControlL = 0xffe3;
constexpr uint32_t kKeysymCapsLock = 0xffe5;
constexpr uint32_t kKeysymAltL = 0xffe9;
constexpr uint32_t kKeysymSuperL = 0xffeb;
constexpr uint32_t kKeysymNumLock = 0xff7f;

using Clock = std::chrono::steady_clock;
// How long a program may take to read typed keys before their keycodes
// are bound to other characters: a program loaded enough to lag more than
// this is rare, and a long text waits this long per turn of free keycodes.
constexpr auto kTextSettle = std::chrono::milliseconds(1000);

class CXcbInput final : public IInputLayer {
public:
    explicit CXcbInput(const char* display)
    {
        m_conn = xcb_connect(display, &m_screenNo);
        if (!m_conn || xcb_connection_has_error(m_conn)) return;
        const xcb_setup_t* setup = xcb_get_setup(m_conn);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < m_screenNo && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return;
        m_root = it.data->root;
        m_minKeycode = setup->min_keycode;
        m_maxKeycode = setup->max_keycode;

        // The window the stop message is sent to.
        m_wakeWindow = xcb_generate_id(m_conn);
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_wakeWindow, m_root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);

        auto xkb = Own(xcb_xkb_use_extension_reply(m_conn, xcb_xkb_use_extension(m_conn, 1, 0), nullptr));
        m_haveXkb = xkb && xkb->supported;
        if (m_haveXkb) {
            // A held key then repeats as presses only, which tells a
            // repeat from a new press.
            const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            free(xcb_xkb_per_client_flags_reply(
                m_conn, xcb_xkb_per_client_flags(m_conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
            const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            xcb_xkb_select_events(m_conn, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff, nullptr);
            const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_conn, &xcb_xkb_id);
            m_xkbEvent = ext ? ext->first_event : 0;
        }
        auto test = Own(xcb_test_get_version_reply(m_conn, xcb_test_get_version(m_conn, 2, 2), nullptr));
        m_haveTest = test != nullptr;
        auto xi = Own(xcb_input_xi_query_version_reply(m_conn, xcb_input_xi_query_version(m_conn, 2, 2), nullptr));
        if (xi && (xi->major_version > 2 || (xi->major_version == 2 && xi->minor_version >= 2))) {
            const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_conn, &xcb_input_id);
            m_xiOpcode = ext ? ext->major_opcode : 0;
        }
        LoadKeyboard();
        xcb_flush(m_conn);
        m_available = true;
        m_thread = std::thread([this] { Run(); });
    }

    ~CXcbInput() override
    {
        // The keycodes bound to type text get their empty mapping back.
        if (m_conn && !m_textKeys.empty()) {
            const int count = m_maxKeycode - m_minKeycode + 1;
            auto km = Own(xcb_get_keyboard_mapping_reply(
                m_conn, xcb_get_keyboard_mapping(m_conn, m_minKeycode, uint8_t(count)), nullptr));
            const int per = km ? km->keysyms_per_keycode : 0;
            const xcb_keysym_t* table = km ? xcb_get_keyboard_mapping_keysyms(km.get()) : nullptr;
            for (const auto& [key, sym] : m_textKeys) {
                if (per < 1 || !HoldsOnly(table + (key - m_minKeycode) * per, per, sym)) continue;
                std::vector<xcb_keysym_t> row(size_t(per), 0);
                xcb_change_keyboard_mapping(m_conn, 1, key, uint8_t(per), row.data());
            }
            free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        }
        if (m_thread.joinable()) {
            m_stop = true;
            xcb_client_message_event_t msg{};
            msg.response_type = XCB_CLIENT_MESSAGE;
            msg.format = 32;
            msg.window = m_wakeWindow;
            xcb_send_event(m_conn, 0, m_wakeWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&msg));
            xcb_flush(m_conn);
            m_thread.join();
        }
        if (m_conn) xcb_disconnect(m_conn);
    }

    bool Available() const override { return m_available; }

    void SetEventCallback(std::function<void(const InputEvent&)> callback) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_callback = std::move(callback);
    }

    int AddEventListener(std::function<void(const InputEvent&)> listener) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int token = m_nextListener++;
        m_listeners[token] = std::move(listener);
        return token;
    }

    void RemoveEventListener(int token) override
    {
        // Taken under the delivery lock, so a delivery under way ends
        // before the listener may go.
        std::lock_guard<std::mutex> deliver(m_deliverLock);
        std::lock_guard<std::mutex> lock(m_lock);
        m_listeners.erase(token);
    }

    bool GrabHotKey(int id, int macCode, uint32_t mask, std::string* why) override
    {
        if (!m_available) return Fail(why, "no display server");
        UngrabHotKey(id);
        std::unique_lock<std::mutex> lock(m_lock);
        const uint32_t keycode = macCode >= 0 && macCode < 128 ? m_keys.macToX[macCode] : 0;
        if (!keycode) return Fail(why, "no key for code " + std::to_string(macCode) + " on this keyboard");
        const uint16_t mods = XModifiersOfMask(mask, m_mods);
        const std::vector<uint16_t> variants = LockVariants(mods, m_mods);
        lock.unlock();
        if (!GrabVariants(keycode, variants)) return Fail(why, "the combination is held by another program");
        lock.lock();
        m_grabs[id] = Grab{macCode, mask, keycode, mods, variants};
        return true;
    }

    void UngrabHotKey(int id) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        auto it = m_grabs.find(id);
        if (it == m_grabs.end()) return;
        const Grab g = it->second;
        m_grabs.erase(it);
        m_heldHotKeys.erase(id);
        lock.unlock();
        for (uint16_t v : g.variants) xcb_ungrab_key(m_conn, xcb_keycode_t(g.keycode), m_root, v);
        xcb_flush(m_conn);
    }

    bool GrabButton(int xButton) override
    {
        if (!m_available || xButton < 1 || xButton > 255) return false;
        const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
        auto err = Own(xcb_request_check(m_conn, xcb_grab_button_checked(m_conn, 1, m_root, mask, XCB_GRAB_MODE_ASYNC,
                                                                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                                         uint8_t(xButton), XCB_MOD_MASK_ANY)));
        return !err;
    }

    void UngrabButton(int xButton) override
    {
        if (!m_available || xButton < 1 || xButton > 255) return;
        xcb_ungrab_button(m_conn, uint8_t(xButton), m_root, XCB_MOD_MASK_ANY);
        xcb_flush(m_conn);
    }

    void WatchRawKeys(bool on) override { Watch(m_rawKeys, on); }
    void WatchRawButtons(bool on) override { Watch(m_rawButtons, on); }
    void WatchRawMotion(bool on) override { Watch(m_rawMotion, on); }

    bool PostKey(int macCode, bool down, uint32_t flags) override
    {
        if (!m_available || !m_haveTest) return false;
        std::unique_lock<std::mutex> lock(m_lock);
        const uint32_t keycode = PostedKeycode(macCode, m_keys);
        if (!keycode) return false;
        const ModifierMap mods = m_mods;
        lock.unlock();
        std::set<uint32_t> held;
        if (auto km = Own(xcb_query_keymap_reply(m_conn, xcb_query_keymap(m_conn), nullptr)))
            for (uint32_t k = 0; k < 256; ++k)
                if (km->keys[k / 8] & (1u << (k % 8))) held.insert(k);
        bool capsOn = false;
        if (auto p = Own(xcb_query_pointer_reply(m_conn, xcb_query_pointer(m_conn, m_root), nullptr)))
            capsOn = (p->mask & XCB_MOD_MASK_LOCK) != 0;
        for (const KeyStep& s : PlanPostKey(keycode, down, flags, IsModifierMacCode(macCode), mods, held, capsOn))
            xcb_test_fake_input(m_conn, s.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, uint8_t(s.keycode), XCB_CURRENT_TIME,
                                XCB_NONE, 0, 0, 0);
        // A round trip, so the server has handled the events when we return.
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        return true;
    }

    bool PostMouseMove(int32_t x, int32_t y) override
    {
        if (!m_available || !m_haveTest) return false;
        xcb_test_fake_input(m_conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x), int16_t(y), 0);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        return true;
    }

    bool PostMouseButton(int32_t x, int32_t y, int button, bool down) override
    {
        if (!m_available || !m_haveTest) return false;
        const uint8_t xButton = button == kButtonLeft ? 1 : button == kButtonRight ? 3 : 2;
        xcb_test_fake_input(m_conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x), int16_t(y), 0);
        xcb_test_fake_input(m_conn, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, xButton, XCB_CURRENT_TIME, XCB_NONE,
                            0, 0, 0);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        return true;
    }

    bool PostScroll(int32_t vertical, int32_t horizontal) override
    {
        if (!m_available || !m_haveTest) return false;
        const auto clicks = [this](int32_t value, uint8_t positive, uint8_t negative) {
            const uint8_t button = value > 0 ? positive : negative;
            for (int i = ScrollClicks(value); i > 0; --i) {
                xcb_test_fake_input(m_conn, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(m_conn, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            }
        };
        clicks(vertical, 4, 5);
        clicks(horizontal, 6, 7);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        return true;
    }

    bool PostText(const std::string& utf8) override
    {
        if (!m_available || !m_haveTest) return false;
        const std::vector<uint32_t> syms = KeysymsOfText(utf8);
        if (syms.empty()) return false;
        const int count = m_maxKeycode - m_minKeycode + 1;
        auto km = Own(xcb_get_keyboard_mapping_reply(
            m_conn, xcb_get_keyboard_mapping(m_conn, m_minKeycode, uint8_t(count)), nullptr));
        if (!km) return false;
        const xcb_keysym_t* table = xcb_get_keyboard_mapping_keysyms(km.get());
        const int per = km->keysyms_per_keycode;
        if (per < 1) return false;
        const auto holdsOnly = [&](uint8_t key, uint32_t sym) {
            return HoldsOnly(table + (key - m_minKeycode) * per, per, sym);
        };
        // Our earlier bindings that nobody changed since; then the keycodes
        // free to bind: those without any keysym first, then ours, the
        // longest unused first.
        std::vector<std::pair<uint8_t, uint32_t>> ours;
        for (const auto& [key, sym] : m_textKeys)
            if (holdsOnly(key, sym)) ours.emplace_back(key, sym);
        m_textKeys = ours;
        std::erase_if(m_textKeyPressed, [&ours](const auto& e) {
            return std::none_of(ours.begin(), ours.end(), [&e](const auto& o) { return o.first == e.first; });
        });
        std::vector<uint8_t> pool;
        for (int k = count - 1; k >= 0; --k) {
            const auto key = uint8_t(m_minKeycode + k);
            if (holdsOnly(key, 0)) pool.push_back(key);
        }
        for (const auto& [key, sym] : m_textKeys) pool.push_back(key);
        if (pool.empty()) return false;
        const auto boundTo = [this](uint32_t sym) -> uint8_t {
            for (const auto& [key, s] : m_textKeys)
                if (s == sym) return key;
            return 0;
        };
        // A character the keyboard already has is typed on its own key
        // (with Shift for the second column), so only the others need a
        // binding. Not while Shift, Caps Lock or a third-level modifier is
        // in effect: the key would then give another character, whereas a
        // bound key holds its character on every level.
        uint16_t state = 0;
        if (auto p = Own(xcb_query_pointer_reply(m_conn, xcb_query_pointer(m_conn, m_root), nullptr))) state = p->mask;
        ModifierMap mods;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            mods = m_mods;
        }
        const uint8_t shiftKey = uint8_t(mods.pressKeycode[0]);
        const bool plain = (state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_3 | XCB_MOD_MASK_5) &
                            ~mods.numLockBit) == 0;
        struct OwnKey {
            uint8_t key = 0;
            bool shift = false;
        };
        const auto ownKey = [&](uint32_t sym) -> OwnKey {
            if (!plain || sym == 0) return {};
            for (int k = 0; k < count; ++k) {
                const auto key = uint8_t(m_minKeycode + k);
                if (std::any_of(m_textKeys.begin(), m_textKeys.end(), [key](const auto& e) { return e.first == key; }))
                    continue;
                if (table[k * per] == sym) return {key, false};
                if (per > 1 && shiftKey && table[k * per + 1] == sym) return {key, true};
            }
            return {};
        };
        // A program looks a press up in the mapping it fetched when it last
        // read a mapping notice, that is the server's mapping at the moment
        // it came to the notice, which may be long after the press was sent.
        // So a keycode is bound anew only once its last press is kTextSettle
        // old, and the longest unused keycodes go first: a text fits in
        // turns of all the free keycodes, and only the turns after the first
        // wait, at most kTextSettle each. No reply tells when another
        // program has read its events; a program more than kTextSettle
        // behind can still read a late turn's characters.
        size_t at = 0;
        while (at < syms.size()) {
            // The characters of one turn, each on a keycode of its own.
            std::map<uint32_t, uint8_t> bound;
            std::set<uint32_t> shifted;  // characters typed with Shift on their own key
            std::set<uint8_t> used;
            std::vector<std::pair<uint8_t, uint32_t>> rebind;
            Clock::time_point settled{};
            size_t next = 0;  // pool position
            size_t end = at;
            for (; end < syms.size(); ++end) {
                const uint32_t sym = syms[end];
                if (bound.count(sym)) continue;
                if (const OwnKey own = ownKey(sym); own.key) {
                    bound.emplace(sym, own.key);
                    if (own.shift) shifted.insert(sym);
                    continue;
                }
                uint8_t key = boundTo(sym);
                if (key == 0 || used.count(key)) {
                    while (next < pool.size() && used.count(pool[next])) ++next;
                    if (next == pool.size()) break;
                    key = pool[next++];
                    rebind.emplace_back(key, sym);
                    if (auto p = m_textKeyPressed.find(key); p != m_textKeyPressed.end())
                        settled = std::max(settled, p->second + kTextSettle);
                }
                bound.emplace(sym, key);
                used.insert(key);
            }
            if (!rebind.empty()) {
                std::this_thread::sleep_until(settled);
                for (const auto& [key, sym] : rebind) {
                    std::vector<xcb_keysym_t> row(size_t(per), sym);
                    xcb_change_keyboard_mapping(m_conn, 1, key, uint8_t(per), row.data());
                    std::erase_if(m_textKeys, [k = key](const auto& e) { return e.first == k; });
                    m_textKeys.emplace_back(key, sym);
                }
                free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
                // Clients read the new mapping when they see its notice.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            for (size_t i = at; i < end; ++i) {
                const uint8_t key = bound[syms[i]];
                const bool shift = shifted.count(syms[i]) != 0;
                if (shift) xcb_test_fake_input(m_conn, XCB_KEY_PRESS, shiftKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(m_conn, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(m_conn, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                if (shift) xcb_test_fake_input(m_conn, XCB_KEY_RELEASE, shiftKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            }
            free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
            const Clock::time_point pressed = Clock::now();
            for (uint8_t key : used) m_textKeyPressed[key] = pressed;
            // Just used: the last to be bound anew.
            std::stable_partition(m_textKeys.begin(), m_textKeys.end(),
                                  [&used](const auto& e) { return !used.count(e.first); });
            std::stable_partition(pool.begin(), pool.end(), [&used](uint8_t key) { return !used.count(key); });
            at = end;
        }
        return true;
    }

    bool PointerPosition(int32_t& x, int32_t& y) override
    {
        if (!m_available) return false;
        auto p = Own(xcb_query_pointer_reply(m_conn, xcb_query_pointer(m_conn, m_root), nullptr));
        if (!p) return false;
        x = p->root_x;
        y = p->root_y;
        return true;
    }

    uint32_t MacCodeOfXKeycode(uint32_t xKeycode) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_keys.MacOf(xKeycode);
    }

private:
    struct Grab {
        int macCode;
        uint32_t mask;
        uint32_t keycode;
        uint16_t mods;
        std::vector<uint16_t> variants;
    };

    // Whether a keycode's row of the core mapping has `sym` and nothing
    // else. XKB reports a keycode bound to one keysym on every column with
    // that keysym on the first four only, so empty columns do not count.
    static bool HoldsOnly(const xcb_keysym_t* row, int per, uint32_t sym)
    {
        return per > 0 && row[0] == sym &&
               std::all_of(row, row + per, [sym](xcb_keysym_t s) { return s == sym || s == 0; });
    }

    static bool Fail(std::string* why, const std::string& text)
    {
        if (why) *why = text;
        return false;
    }

    // Grabs every variant or none.
    bool GrabVariants(uint32_t keycode, const std::vector<uint16_t>& variants)
    {
        std::vector<xcb_void_cookie_t> cookies;
        for (uint16_t v : variants)
            cookies.push_back(xcb_grab_key_checked(m_conn, 1, m_root, v, xcb_keycode_t(keycode), XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        bool ok = true;
        // BadAccess: another program holds it; any other error fails too.
        for (auto c : cookies)
            if (auto err = Own(xcb_request_check(m_conn, c))) ok = false;
        if (!ok) {
            for (uint16_t v : variants) xcb_ungrab_key(m_conn, xcb_keycode_t(keycode), m_root, v);
            xcb_flush(m_conn);
        }
        return ok;
    }

    void Watch(int& count, bool on)
    {
        if (!m_available || !m_xiOpcode) return;
        std::lock_guard<std::mutex> lock(m_lock);
        count = on ? count + 1 : std::max(count - 1, 0);
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } sel{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, 0};
        if (m_rawKeys) sel.mask |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
        if (m_rawButtons)
            sel.mask |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
        if (m_rawMotion) sel.mask |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
        xcb_input_xi_select_events(m_conn, m_root, 1, &sel.head);
        xcb_flush(m_conn);
    }

    // Key names and modifier mapping of the server's keyboard; called at
    // start and again when the keyboard or its mapping changes.
    void LoadKeyboard()
    {
        KeyTable keys;
        keys.FillFromEvdev();
        if (m_haveXkb) LoadKeyNames(keys);
        ModifierMap mods;
        LoadModifiers(mods);
        std::lock_guard<std::mutex> lock(m_lock);
        m_keys = keys;
        m_mods = mods;
    }

    void LoadKeyNames(KeyTable& keys)
    {
        const uint32_t which = XCB_XKB_NAME_DETAIL_KEY_NAMES | XCB_XKB_NAME_DETAIL_KEY_ALIASES;
        auto r = Own(xcb_xkb_get_names_reply(m_conn, xcb_xkb_get_names(m_conn, XCB_XKB_ID_USE_CORE_KBD, which),
                                             nullptr));
        if (!r) return;
        xcb_xkb_get_names_value_list_t list{};
        xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(r.get()), r->nTypes, r->indicators,
                                            r->virtualMods, r->groupNames, r->nKeys, r->nKeyAliases, r->nRadioGroups,
                                            r->which, &list);
        if (!list.keyNames) return;
        std::map<std::string, uint32_t> byName;
        for (uint32_t i = 0; i < r->nKeys; ++i) {
            const std::string name(list.keyNames[i].name, strnlen(list.keyNames[i].name, 4));
            if (!name.empty()) byName.emplace(name, r->firstKey + i);
        }
        for (uint32_t i = 0; list.keyAliases && i < r->nKeyAliases; ++i) {
            const std::string real(list.keyAliases[i].real, strnlen(list.keyAliases[i].real, 4));
            const std::string alias(list.keyAliases[i].alias, strnlen(list.keyAliases[i].alias, 4));
            if (byName.count(real)) byName.emplace(alias, byName[real]);
        }
        KeyTable named;
        named.xToMac.assign(256, 0xFFFF);
        for (int code : MappedMacCodes()) {
            auto it = byName.find(KeyNameOfMacCode(code));
            named.Set(code, it == byName.end() ? 0 : it->second);
        }
        keys = named;
    }

    void LoadModifiers(ModifierMap& mods)
    {
        const int count = m_maxKeycode - m_minKeycode + 1;
        auto km = Own(xcb_get_keyboard_mapping_reply(
            m_conn, xcb_get_keyboard_mapping(m_conn, m_minKeycode, uint8_t(count)), nullptr));
        auto mm = Own(xcb_get_modifier_mapping_reply(m_conn, xcb_get_modifier_mapping(m_conn), nullptr));
        if (!km || !mm) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km.get());
        const int per = km->keysyms_per_keycode;
        const int symCount = xcb_get_keyboard_mapping_keysyms_length(km.get());
        auto keycodeOf = [&](uint32_t sym) -> uint32_t {
            for (int i = 0; i < symCount; ++i)
                if (syms[i] == sym) return uint32_t(m_minKeycode + i / per);
            return 0;
        };
        auto hasSym = [&](uint32_t keycode, uint32_t sym) {
            if (keycode < m_minKeycode || keycode > m_maxKeycode) return false;
            for (int j = 0; j < per; ++j)
                if (syms[(keycode - m_minKeycode) * per + j] == sym) return true;
            return false;
        };
        const xcb_keycode_t* rows = xcb_get_modifier_mapping_keycodes(mm.get());
        const int perRow = mm->keycodes_per_modifier;
        // The modifier row holding a key with `sym`, its bit and members.
        auto rowOf = [&](uint32_t sym, uint16_t& bit, std::vector<uint32_t>* members) {
            for (int row = 0; row < 8; ++row)
                for (int j = 0; j < perRow; ++j)
                    if (rows[row * perRow + j] && hasSym(rows[row * perRow + j], sym)) {
                        bit = uint16_t(1u << row);
                        if (members)
                            for (int k = 0; k < perRow; ++k)
                                if (rows[row * perRow + k]) members->push_back(rows[row * perRow + k]);
                        return;
                    }
        };
        const uint32_t press[kModifierCount] = {kKeysymShiftL, kKeysymControlL, kKeysymAltL, kKeysymSuperL};
        for (int m = 0; m < kModifierCount; ++m) {
            rowOf(press[m], mods.bit[m], &mods.members[m]);
            mods.pressKeycode[m] = keycodeOf(press[m]);
        }
        rowOf(kKeysymNumLock, mods.numLockBit, nullptr);
        mods.capsKeycode = keycodeOf(kKeysymCapsLock);
    }

    // After a keyboard change the keycodes may differ: grab anew.
    void Regrab()
    {
        std::map<int, Grab> grabs;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            grabs = m_grabs;
        }
        for (const auto& [id, g] : grabs) {
            UngrabHotKey(id);
            GrabHotKey(id, g.macCode, g.mask, nullptr);
        }
    }

    void Deliver(const InputEvent& e)
    {
        std::lock_guard<std::mutex> deliver(m_deliverLock);
        std::function<void(const InputEvent&)> callback;
        std::vector<std::function<void(const InputEvent&)>> listeners;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            callback = m_callback;
            for (const auto& [token, listener] : m_listeners) listeners.push_back(listener);
        }
        if (callback) callback(e);
        for (const auto& listener : listeners) listener(e);
    }

    void Run()
    {
        while (!m_stop) {
            xcb_generic_event_t* first = xcb_wait_for_event(m_conn);
            if (!first) return;  // the connection broke
            bool motion = false;
            bool reload = false;
            for (xcb_generic_event_t* ev = first; ev; ev = xcb_poll_for_queued_event(m_conn)) {
                Handle(ev, motion, reload);
                free(ev);
            }
            if (reload) {
                LoadKeyboard();
                Regrab();
            }
            if (motion) {
                InputEvent e;
                e.kind = InputEventKind::RawMotion;
                if (PointerPosition(e.x, e.y)) Deliver(e);
            }
        }
    }

    void Handle(xcb_generic_event_t* ev, bool& motion, bool& reload)
    {
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
            std::vector<InputEvent> pressed;
            std::unique_lock<std::mutex> lock(m_lock);
            const uint16_t locks = uint16_t(XCB_MOD_MASK_LOCK | m_mods.numLockBit);
            for (const auto& [id, g] : m_grabs) {
                if (g.keycode != k->detail) continue;
                if (type == XCB_KEY_RELEASE) {
                    m_heldHotKeys.erase(id);
                    continue;
                }
                if ((k->state & ~locks & 0xff) != g.mods) continue;
                if (!m_heldHotKeys.insert(id).second) continue;  // auto-repeat
                InputEvent e;
                e.kind = InputEventKind::HotKey;
                e.id = id;
                e.xKeycode = k->detail;
                e.modifierState = k->state;
                pressed.push_back(e);
            }
            lock.unlock();
            for (const InputEvent& e : pressed) Deliver(e);
        } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
            InputEvent e;
            e.kind = type == XCB_BUTTON_PRESS ? InputEventKind::ButtonDown : InputEventKind::ButtonUp;
            e.button = b->detail;
            e.x = b->root_x;
            e.y = b->root_y;
            e.modifierState = b->state;
            Deliver(e);
        } else if (type == XCB_MAPPING_NOTIFY) {
            reload = true;
        } else if (m_haveXkb && type == m_xkbEvent) {
            reload = true;
        } else if (type == XCB_GE_GENERIC && m_xiOpcode) {
            auto* g = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
            if (g->extension != m_xiOpcode) return;
            auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev);
            InputEvent e;
            switch (g->event_type) {
            case XCB_INPUT_RAW_KEY_PRESS:
            case XCB_INPUT_RAW_KEY_RELEASE:
                e.kind = g->event_type == XCB_INPUT_RAW_KEY_PRESS ? InputEventKind::RawKeyDown
                                                                  : InputEventKind::RawKeyUp;
                e.xKeycode = raw->detail;
                e.macCode = MacCodeOfXKeycode(raw->detail);
                Deliver(e);
                break;
            case XCB_INPUT_RAW_BUTTON_PRESS:
            case XCB_INPUT_RAW_BUTTON_RELEASE:
                e.kind = g->event_type == XCB_INPUT_RAW_BUTTON_PRESS ? InputEventKind::RawButtonDown
                                                                     : InputEventKind::RawButtonUp;
                e.button = int(raw->detail);
                // Raw events carry no position; the pointer now is where
                // the click happened, give or take the time to read it.
                PointerPosition(e.x, e.y);
                Deliver(e);
                break;
            case XCB_INPUT_RAW_MOTION: motion = true; break;
            default: break;
            }
        }
    }

    xcb_connection_t* m_conn = nullptr;
    int m_screenNo = 0;
    xcb_window_t m_root = 0;
    xcb_window_t m_wakeWindow = 0;
    uint8_t m_minKeycode = 8;
    uint8_t m_maxKeycode = 255;
    bool m_available = false;
    bool m_haveXkb = false;
    bool m_haveTest = false;
    uint8_t m_xkbEvent = 0;
    uint8_t m_xiOpcode = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Held by the input thread while it calls the receivers (never with
    // m_lock held before it).
    std::mutex m_deliverLock;

    // Guards everything below: the tables the input thread reads and the
    // grabs both threads touch.
    std::mutex m_lock;
    KeyTable m_keys;
    ModifierMap m_mods;
    std::map<int, Grab> m_grabs;
    std::set<int> m_heldHotKeys;
    std::function<void(const InputEvent&)> m_callback;
    std::map<int, std::function<void(const InputEvent&)>> m_listeners;
    int m_nextListener = 1;
    int m_rawKeys = 0;
    int m_rawButtons = 0;
    int m_rawMotion = 0;

    // Main thread (PostText and the destructor): the keycodes bound to
    // type text and their keysyms, the longest unused first. They keep the
    // keysym after the typing, since a busy program reads the new mapping
    // only when it comes to the events; a keycode is bound anew when it is
    // the longest unused, and all are emptied when the layer goes.
    std::vector<std::pair<uint8_t, uint32_t>> m_textKeys;
    // When each of them was last pressed.
    std::map<uint8_t, Clock::time_point> m_textKeyPressed;
};

}  // namespace

std::unique_ptr<IInputLayer> OpenXcbInput(const char* display) { return std::make_unique<CXcbInput>(display); }

}  // namespace zem::input
