// The delivery server's settings dialog confirmed from the function enable
// dialog: the running server takes the edited settings before they are
// saved, so what is on disk is never ahead of what the server serves.

#include <gtest/gtest.h>

#include <QPushButton>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../../../appframe/widgets/tests/widgets_support.h"
#include "AppDelegate.h"
#include "DeliveryServer.h"
#include "DlgFuncEnable.h"
#include "FakeScrenvoHost.h"
#include "MemoryDefaultsStore.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"
#include "Settings.h"
#include "qapp_support.h"

using namespace screnvo;

using widgets_test::SpinUntil;

namespace {

// What the running server serves with, read from the server itself.
struct ServedSetting {
    uint32_t mono;
    uint32_t ratio2;
    bool operator==(const ServedSetting&) const = default;
    friend void PrintTo(const ServedSetting& s, std::ostream* os)
    {
        *os << "{mono " << s.mono << ", channel 2 ratio " << s.ratio2 << "}";
    }
};

ServedSetting Served()
{
    const auto server = DeliveryServer_Get();
    if (server == nullptr) return {99, 99};
    const tagServerSetting c = server->GetConfig();
    return {c.audiomono, c.picratio[2]};
}

TEST(FuncSetupApply, DeliveryServerTakesTheSettingsBeforeTheSave)
{
    const struct {
        const char* name;
        int setupResult;
        ServedSetting atSave;  // what the server had when the save ran
        std::vector<std::string> steps;
        ServedSetting after;
        ServedSetting stored;  // what the next launch reads
    } cases[] = {
        {"OK", 1, {1, 10}, {"saveConfig"}, {1, 10}, {1, 10}},
        {"Cancel", 0, {}, {}, {0, 100}, {0, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App();
        ScrenvoStateInit();
        MemoryDefaultsStore store;
        FakeScrenvoHost host;
        std::vector<std::string> steps;
        std::vector<ServedSetting> atSave;
        AppCalls calls = AppCalls::Defaults();
        bool launched = false;
        calls.trace = [&](const char* step) {
            if (!launched || std::string(step) != "saveConfig") return;
            steps.push_back(step);
            atSave.push_back(Served());
        };
        {
            AppDelegate app(store, host, calls);
            app.applicationDidFinishLaunching();
            host.runAll();
            ASSERT_EQ(DeliveryServer_Get(), nullptr);
            launched = true;

            // A server on a free loopback port, serving no folder.
            g_Screnvo.Server.Setting.portno = 0;
            g_Screnvo.Server.Setting.usewebfolder = 0;
            g_Screnvo.Server.Setting.useuploader = 0;
            g_Screnvo.Server.Setting.usezemwebserver = 0;
            g_Screnvo.Server.Setting.audiomono = 0;
            g_Screnvo.Server.Setting.picratio[2] = 100;
            ASSERT_EQ(DeliveryServer_Start(), 1);
            ASSERT_NE(DeliveryServer_Get()->GetPort(), 0u);
            EXPECT_EQ(Served(), (ServedSetting{0, 100}));

            // The settings dialog edits the settings in place, as the real
            // one does on OK.
            SetFuncSetupDialog(kFuncDeliveryServer, [&] {
                g_Screnvo.Server.Setting.audiomono = 1;
                g_Screnvo.Server.Setting.picratio[2] = 10;
                return c.setupResult;
            });
            auto dlg = std::make_shared<DlgFuncEnable>();
            dlg->m_FuncNo = kFuncDeliveryServer;
            dlg->doModeless(nullptr);
            dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("onSetup"))->click();
            ASSERT_TRUE(SpinUntil([&] { return dlg->m_SetupsDone.load() == 1; }, "the set-up thread ends"));
            SpinUntil([&] { return dlg->m_MyBaseView->isEnabled(); }, "the dialog unlocks");
            dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();

            EXPECT_EQ(steps, c.steps);
            if (c.setupResult == 1) {
                EXPECT_EQ(atSave, std::vector<ServedSetting>{c.atSave});
            }
            EXPECT_EQ(Served(), c.after);
            SetFuncSetupDialog(kFuncDeliveryServer, nullptr);
            g_ModelessDlg.reset();
            DeliveryServer_Stop();
        }
        ScrenvoStateInit();
        SettingsStore(store).initConfig();
        EXPECT_EQ((ServedSetting{g_Screnvo.Server.Setting.audiomono, g_Screnvo.Server.Setting.picratio[2]}), c.stored);
    }
    ScrenvoStateShutdown();
}

}  // namespace
