// The window list: which windows the name rules keep, and the list read
// from an Xvfb server of the test's own with windows made here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "WindowList.h"
#include "XvfbServer.h"

#ifdef ZEM_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

// Each row goes through MakeWindowEntry on its own, with no window system involved. Most rejected
// rows differ from a kept one in a single respect, so a failure points at one rule. The size limit
// is pinned from both sides: 64 by 64 is kept, while 63 by 400 is dropped although its height is
// ample.
TEST(WindowListRules, KeepsNamedForeignWindowsOfUsableSize)
{
    const uint32_t self = 100;
    // A null name marks a row that must be rejected; otherwise it is the exact text expected in
    // the entry, which for an empty title is the owner's name.
    const struct {
        const char* what;
        tagWindowInfo info;
        const char* name;  // NULL: left out
    } rows[] = {
        {"plain", {1, 7, 640, 480, true, false, "Editor", "editor"}, "Editor"},
        {"owner name", {2, 7, 640, 480, true, false, "", "Player"}, "Player"},
        {"no name", {3, 7, 640, 480, true, false, "", ""}, nullptr},
        {"own window", {4, self, 640, 480, true, false, "Mine", "x"}, nullptr},
        {"small", {5, 7, 32, 32, true, false, "Tiny", "x"}, nullptr},
        {"narrow", {6, 7, 63, 400, true, false, "Bar", "x"}, nullptr},
        {"smallest kept", {7, 7, 64, 64, true, false, "Ok", "x"}, "Ok"},
        {"unmapped", {8, 7, 640, 480, false, false, "Hidden", "x"}, nullptr},
        {"dock type", {9, 7, 640, 480, true, true, "Panel", "x"}, nullptr},
        {"Desktop", {10, 7, 640, 480, true, false, "Desktop", "x"}, nullptr},
        {"Dock", {11, 7, 640, 480, true, false, "Dock", "x"}, nullptr},
        {"wallpaper", {12, 7, 640, 480, true, false, "Desktop Picture - DefaultDesktop.heic", "x"}, nullptr},
        {"unknown owner", {13, 0, 640, 480, true, false, "Term", "x"}, "Term"},
    };
    for (const auto& r : rows) {
        tagWindowEntry e;
        EXPECT_EQ(MakeWindowEntry(r.info, self, &e), r.name != nullptr) << r.what;
        // The entry starts uninitialised, so its fields are compared only for rows that should
        // have filled it.
        if (r.name) {
            EXPECT_STREQ(e.name, r.name) << r.what;
            EXPECT_EQ(e.window, r.info.window);
            EXPECT_EQ(e.pid, r.info.pid);
        }
    }
}

#ifdef ZEM_HAVE_XCB
// Requires a working connection. The requests are only queued here, so a caller that needs the
// window to exist on the server must wait for a later reply.
xcb_window_t MakeWindow(xcb_connection_t* c, int w, int h, const char* name, uint32_t pid)
{
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, s->root, 0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
    // Format 8 makes the length a count of bytes, and the terminating zero is not sent.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(std::strlen(name)), name);
    // The 0 asks the server to create the atom if it does not exist yet, as may be so on a fresh
    // server; 11 is the length of the name. The reply is heap memory that the caller frees.
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    free(a);
    xcb_map_window(c, win);
    return win;
}

TEST(WindowListX, ListsForeignWindowsOfTheServer)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    zemtest::XvfbServer server({"-screen", "0", "800x600x24"});
    ASSERT_FALSE(server.Display().empty());
    xcb_connection_t* c = xcb_connect(server.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    // Any value other than this process's own id will do, since it has to make the windows look
    // foreign.
    const uint32_t other = static_cast<uint32_t>(getpid()) + 1;
    const xcb_window_t editor = MakeWindow(c, 300, 200, "Editor", other);
    MakeWindow(c, 32, 32, "Tiny", other);
    // Same size as the editor window, so only the process id can keep it out of the list.
    MakeWindow(c, 300, 200, "Mine", static_cast<uint32_t>(getpid()));
    // The server handles one connection's requests in order, so this reply proves that the earlier
    // ones were carried out.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has them all

    std::vector<tagWindowEntry> list;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until the list has an entry; after ten seconds the loop gives up and the size check
    // below fails instead of the test hanging.
    while ((list = MakeWindowList(server.Display().c_str())).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Fatal on failure, because the lines after it index the first element.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].name, "Editor");
    EXPECT_EQ(list[0].window, editor);
    EXPECT_EQ(list[0].pid, other);
    xcb_disconnect(c);
    EXPECT_TRUE(MakeWindowList(":999").empty()) << "no server, no list";
}
#endif

}  // namespace
