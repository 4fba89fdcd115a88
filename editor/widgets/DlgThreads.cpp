#include "DlgThreads.h"

#include <memory>

#include "AppDelegate.h"
#include "DialogThreads.h"
#include "DlgSaveOption.h"
#include "DlgEncodeSettings.h"
#include "DlgFileInfo.h"
#include "DlgSelect.h"
#include "DlgSetupZEM.h"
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

// The save options, then on the main thread the save panel and the writer.
void FileListOutThread(AppDelegate& app, QWidget* window)
{
    auto dlg = std::make_shared<DlgSaveOption>();
    if (dlg->doDialog(window, ModalStyle()) != 1) return;
    tagSaveOption option{};
    dlg->getSaveOption(&option);
    app.host()->PostToMain([&app, option] {
        app.m_SaveOption = option;
        char path[kPanelPathBytes] = {};
        // A cancelled panel ends the action without a word.
        if (!SaveFilePanel(kMovieListDefaultName, path)) return;
        app.onFileListOut1(path);
    });
}

// A settings dialog of the option menu: its OK writes g_Config itself.
template <typename Dlg>
void SettingsThread(QWidget* window)
{
    std::make_shared<Dlg>()->doDialog(window, ModalStyle());
}

// The properties of the current item; nothing without one.
void FileInfoThread(DialogThreads& threads, QWidget* window)
{
    tagFileInfoInputs in;
    if (!FileInfoInputs(threads.app(), &in)) return;
    auto dlg = std::make_shared<zemcut::DlgFileInfo>();
    dlg->setM_Path(in.path.c_str());
    dlg->setM_FileType(in.kind);
    dlg->setM_FileSec(in.seconds);
    dlg->setM_PictureCx(in.cx);
    dlg->setM_PictureCy(in.cy);
    dlg->doDialog(window, ModalStyle());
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
    threads.set(DlgThreadId::FileListOut, [&threads, window] { FileListOutThread(threads.app(), window); });
    threads.set(DlgThreadId::SetupZEM, [window] { SettingsThread<zemcut::DlgSetupZEM>(window); });
    threads.set(DlgThreadId::MP4Enc, [window] { SettingsThread<zemcut::DlgMP4Enc>(window); });
    threads.set(DlgThreadId::WAVEnc, [window] { SettingsThread<zemcut::DlgWAVEnc>(window); });
    threads.set(DlgThreadId::M4AEnc, [window] { SettingsThread<zemcut::DlgM4AEnc>(window); });
    threads.set(DlgThreadId::FileInfo, [&threads, window] { FileInfoThread(threads, window); });
    threads.set(DlgThreadId::Zoom, [&threads, window] { ZoomThread(threads, window); });
    for (DlgThreadId id : {DlgThreadId::OutPicture, DlgThreadId::OutSound, DlgThreadId::OutVideo,
                           DlgThreadId::OutReverse, DlgThreadId::OutEncode}) {
        if (threads.outputChoices(id) == 0) continue;
        threads.set(id, [&threads, id, window] { OutputThread(threads, id, window); });
    }
}
