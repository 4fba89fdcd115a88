#include "DlgThreads.h"

#include <memory>

#include "AppDelegate.h"
#include "DialogThreads.h"
#include "DlgSelect.h"
#include "DlgZoom.h"
#include "EditorGlobals.h"
#include "FilePanels.h"
#include "FrameworkServices.h"
#include "MainQueue.h"
#include "SmallDialogs.h"

namespace {

bool ModalStyle() { return IsModalDialogStyle(g_Config.m_WindowStyle); }

void VersionThread(QWidget* window)
{
    for (;;) {
        auto dlg = std::make_shared<DlgVersion>();
        dlg->doDialog(window, ModalStyle());
        const bool retry = dlg->m_RetryReq;
        // The box writes the framework's record; every dialog thread reads
        // the style from the settings block, so it follows at once.
        RunOnMainThreadAndWait([] {
            const tagFrameworkSettings& fw = FrameworkSettings();
            g_Config.m_WindowStyle = fw.dialogStyle;
            g_Config.m_CustomColor = fw.customColor;
            g_Config.m_NoAppNap = fw.appNap;
        });
        // A style or theme change closes the box; it opens again as it is now.
        if (!retry) break;
    }
}

void OutputThread(DialogThreads& threads, DlgThreadId id, QWidget* window)
{
    const tagOutputChoiceTable* table = OutputChoiceTable(id);
    const uint32_t choices = threads.outputChoices(id);
    if (!table || !choices) return;
    tagOutputChoice choice;
    std::shared_ptr<zemcut::DlgSelect> dlg;
    std::shared_ptr<zemcut::DlgSelectEx> ex;
    if (table->useAudio < 0) {
        dlg = std::make_shared<zemcut::DlgSelect>();
    } else {
        ex = std::make_shared<zemcut::DlgSelectEx>();
        ex->m_UseAudio = static_cast<char>(table->useAudio);
        dlg = ex;
    }
    const char* items[3] = {table->items[0], table->items[1], table->items[2]};
    dlg->m_StrTitle = table->title;
    dlg->m_StrComment = kOutputComment;
    dlg->m_ItemNum = table->itemNum;
    dlg->m_Item = items;
    dlg->m_ItemEnabled = choices;
    if (dlg->doDialog(window, ModalStyle()) != 1) return;
    choice.selectedNo = dlg->m_SelectedNo;
    if (ex) {
        choice.useSpeed = ex->m_UseSpeed != 0;
        choice.usePitch = ex->m_UsePitch != 0;
        choice.speed = ex->m_Speed;
    }
    threads.applyOutputChoice(id, choice);
    threads.app().host()->PostToMain([&threads, id, table] {
        const int32_t type = g_OutputType & 0x7F;
        if (type < 0 || type >= table->itemNum) return;
        char path[kPanelPathBytes] = {};
        // A cancelled panel ends the action without a word.
        if (!SaveFilePanel(table->defaultNames[type], path)) return;
        threads.startOutput(id, path);
    });
}

void ZoomThread(DialogThreads& threads, QWidget* window)
{
    AppDelegate& app = threads.app();
    auto dlg = std::make_shared<DlgZoom>(app);
    dlg->doDialog(window, ModalStyle());
    // Whatever the ending: the test rectangle goes and the frame is redrawn.
    app.host()->RunOnMainAndWait([&app] { ApplyZoomClosed(app); });
}

}  // namespace

void InstallEditorDialogThreads(DialogThreads& threads, QWidget* window)
{
    threads.set(DlgThreadId::Version, [window] { VersionThread(window); });
    threads.set(DlgThreadId::Zoom, [&threads, window] { ZoomThread(threads, window); });
    for (DlgThreadId id : {DlgThreadId::OutPicture, DlgThreadId::OutSound, DlgThreadId::OutVideo,
                           DlgThreadId::OutReverse, DlgThreadId::OutEncode}) {
        if (threads.outputChoices(id) == 0) continue;
        threads.set(id, [&threads, id, window] { OutputThread(threads, id, window); });
    }
}
