// The program's call tables as main() fills them: every hook table and
// registered service of the real program is built (PlayerProgram and the
// launch) and every slot is checked for being filled. The hook tables are
// walked member by member (SlotCheck.h), so a slot added to one of them and
// forgotten by the program fails here; the slots that may stay empty are
// listed below, each with the reason.

#include <gtest/gtest.h>

#include <QApplication>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppDelegate.h"
#include "ControlView.h"
#include "FileRoutines.h"
#include "LibraryCommands.h"
#include "LibraryOperations.h"
#include "NetPeerRecords.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerProgram.h"
#include "PlayerServices.h"
#include "PlayerState.h"
#include "RemoteLibClient.h"
#include "ServerInfo.h"
#include "SlotCheck.h"
#include "TestSupport.h"
#include "ThumbnailView.h"
#include "ThumbnailViewMenus.h"
#include "VideoView.h"
#include "widgets_support.h"

using namespace zemplayer;

namespace {

// Slots the program leaves empty on purpose: "table#member index".
const std::set<std::string> kMayStayEmpty = {
    // The wake-up sends its magic packet through SendWakePacket when no
    // sender is given; only tests replace it.
    "tagWakeServices#0",
};

// Commands without a handler: none. (Codes the command thread executes
// itself are not asked for.)
const std::set<int32_t> kCommandsWithoutHandler = {};

class CallTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPlayerHomeFolder(m_Home.Dir().c_str());
        // Nothing shared and no logon: the launch binds no peer port.
        setDefaultConfig();
        PlayerState().m_NetConfig.m_LibServer = 0;
        PlayerState().m_NetConfig.m_Mount = 0;
        ASSERT_EQ(saveNetConfig(), 1);
        ASSERT_EQ(saveConfig(), 0);
        m_SavedEngine = g_VideoFile;
    }
    void TearDown() override
    {
        g_VideoFile = m_SavedEngine;
        SetPlayerHomeFolder(nullptr);
    }

    // Records each empty slot of a hook table not in the allowed list.
    template <class T>
    void Check(const char* table, const T& hooks)
    {
        slotcheck::ForEachSlot(hooks, [&](size_t index, bool filled) {
            const std::string name = std::string(table) + "#" + std::to_string(index);
            m_Seen.insert(name);
            if (!filled && kMayStayEmpty.count(name) == 0) m_Empty.push_back(name);
        });
    }
    void CheckOne(const char* name, bool filled)
    {
        m_Seen.insert(name);
        if (!filled && kMayStayEmpty.count(name) == 0) m_Empty.push_back(name);
    }

    zemtest::TempDir m_Home;
    IVideoFile* m_SavedEngine = nullptr;
    std::vector<std::string> m_Empty;
    std::set<std::string> m_Seen;
};

TEST_F(CallTables, EverySlotTheProgramFillsIsFilled)
{
    PlayerProgram program;
    AppDelegate& app = program.App();
    app.m_StartCommandThread = false;
    app.applicationDidFinishLaunching(nullptr);

    // The hook tables of the views and the library.
    Check("tagVideoViewHooks", app.Video()->Hooks());
    Check("tagThumbnailViewHooks", app.Library().Hooks());
    Check("tagSeekPreviewSource", app.Bar()->Preview().Source());
    Check("LibraryMenuHooks", app.Library().MenuHooks());
    // The services registered for the core, the file layer and the wake-up.
    Check("tagWakeServices", GetWakeServices());
    Check("tagPlayerServices", GetPlayerServices());
    // The interfaces registered by the program's objects.
    CheckOne("PlayerState().m_AppDelegate", PlayerState().m_AppDelegate == &app);
    CheckOne("g_VideoFile", g_VideoFile != nullptr);
    CheckOne("FileQuestions", GetFileQuestions() != nullptr);
    CheckOne("LibrarySharing", GetLibrarySharing() != nullptr);
    CheckOne("RemoteLibClient", GetRemoteLibClient() != nullptr);
    CheckOne("PeerDirectory", GetPeerDirectory() != nullptr);
    CheckOne("StoredServerList", GetStoredServerList() != nullptr);
    CheckOne("WebServer", app.WebServer() != nullptr);
    // Every command of the table that the thread does not run itself.
    for (int i = 0; i < g_CmdTableCount; ++i) {
        const int32_t code = g_CmdTable[i].code;
        if (IsOwnPlayerCommand(code) || kCommandsWithoutHandler.count(code) != 0) continue;
        CheckOne(g_CmdTable[i].name, GetPlayerCmdHandler(code) != nullptr);
    }

    EXPECT_TRUE(m_Empty.empty()) << "left empty: " << ::testing::PrintToString(m_Empty);
    // An allowed entry that names no slot is a stale list.
    for (const std::string& name : kMayStayEmpty) EXPECT_EQ(m_Seen.count(name), 1u) << name;
}

// The walk itself: every std::function and pointer member of a table is
// visited, plain values are passed over, and a new member is seen.
TEST(SlotCheck, VisitsEverySlotMember)
{
    struct Table {
        std::function<void()> a;
        int plain = 0;
        int (*b)(int) = nullptr;
        std::function<bool(int)> c;
    };
    Table t;
    t.a = [] {};
    std::vector<std::pair<size_t, bool>> seen;
    slotcheck::ForEachSlot(t, [&](size_t i, bool filled) { seen.emplace_back(i, filled); });
    EXPECT_EQ(seen, (std::vector<std::pair<size_t, bool>>{{0, true}, {2, false}, {3, false}}));
}

}  // namespace
