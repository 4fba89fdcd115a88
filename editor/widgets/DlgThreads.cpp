#include "DlgThreads.h"

#include <QPointer>
#include <memory>
#include <string>
#include <type_traits>

#include "AppDelegate.h"
#include "DialogThreads.h"
#include "DlgAudioMix.h"
#include "DlgChangeAudio.h"
#include "DlgEditSettings.h"
#include "DlgEncodeSettings.h"
#include "DlgEqualizer.h"
#include "DlgFileInfo.h"
#include "DlgFilter.h"
#include "DlgSaveOption.h"
#include "DlgSelect.h"
#include "DlgSetupZEM.h"
#include "DlgTelopPic.h"
#include "DlgZoom.h"
#include "EditorFilePanels.h"
#include "EditorMainWindow.h"
#include "EditorMenus.h"
#include "EditorState.h"
#include "FilePanels.h"
#include "FrameworkServices.h"
#include "MainQueue.h"
#include "MixAudio.h"
#include "PreviewView.h"
#include "SmallDialogs.h"

namespace zemcut {

namespace {

bool ModalStyle() { return IsModalDialogStyle(EditorState().m_Config.m_WindowStyle); }

void VersionThread(QWidget* window)
{
    for (;;) {
        auto dlg = std::make_shared<DlgVersion>();
        // The editor's dialogs run modal or modeless by the style.
        dlg->m_OfferModal = true;
        dlg->doDialog(window, ModalStyle());
        const bool retry = dlg->m_RetryReq;
        // The box writes the framework's record; every dialog thread reads
        // the style from the settings block, so it follows at once.
        RunOnMainThreadAndWait([] {
            const tagFrameworkSettings& fw = FrameworkSettings();
            EditorState().m_Config.m_WindowStyle = fw.dialogStyle;
            EditorState().m_Config.m_CustomColor = fw.customColor;
            EditorState().m_Config.m_NoAppNap = fw.appNap;
            PublishEditorConfig();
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
        const int32_t type = EditorState().m_OutputType & 0x7F;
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

// An output settings dialog of the option menu: its OK writes the editor's settings
// itself.
template <typename Dlg>
void OutputSettingsThread(QWidget* window)
{
    std::make_shared<Dlg>(EditorState().m_Config)->doDialog(window, ModalStyle());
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

void TelopPicThread(DialogThreads& threads, QWidget* window)
{
    AppDelegate& app = threads.app();
    auto dlg = std::make_shared<DlgTelopPic>(app);
    dlg->doDialog(window, ModalStyle());
    // Whatever the ending: the test rectangle goes, the marks follow the
    // list and the frame is redrawn.
    app.host()->RunOnMainAndWait([&app] { ApplyTelopMarks(app); });
}

// A settings dialog whose values take effect while it is open; whatever its
// result, the caption follows (and the preview with `redraw`).
template <typename Dlg>
void SettingsThread(AppDelegate& app, QWidget* window, bool redraw)
{
    auto dlg = std::make_shared<Dlg>(EditorState().m_Config);
    AppDelegate* a = &app;
    if constexpr (std::is_same_v<Dlg, DlgFilter>) dlg->m_DispCurFrame = [a] { a->dispCurFrame(); };
    dlg->doDialog(window, ModalStyle());
    a->host()->PostToMain([a, redraw] { ApplySettingsClosed(*a, redraw); });
}

tagNewFileActions& NewFileActions()
{
    static tagNewFileActions actions;
    return actions;
}

void FileNewThread(AppDelegate& app, QWidget* window)
{
    auto dlg = std::make_shared<DlgNew>();
    if (dlg->doDialog(window, ModalStyle()) != 1) return;
    const bool open = dlg->m_CheckOpenVal != 0;
    AppDelegate* a = &app;
    a->host()->PostToMain([a, open] { ApplyNewFile(*a, open, NewFileActions()); });
}

bool ChooseGifMask(std::string& path)
{
    char buf[kPanelPathBytes] = {};
    if (!OpenFilePanelType(kGifMaskPanelTitle, kOpenPanelText, buf, "gif")) return false;
    path = buf;
    return true;
}

void TransitionAddThread(AppDelegate& app, QWidget* window)
{
    auto dlg = std::make_shared<DlgTransitionAdd>();
    if (dlg->doDialog(window, ModalStyle()) <= 0) return;
    const tagTransitionChoice choice{dlg->m_EffectType, dlg->m_TransitionSec};
    AppDelegate* a = &app;
    a->host()->PostToMain([a, choice] { ApplyTransitionAdd(*a, choice, &ChooseGifMask); });
}

void TrimmingThread(AppDelegate& app, QWidget* window)
{
    auto dlg = std::make_shared<DlgTrimming>();
    dlg->m_CheckUse = app.m_BackupTrimmingUse ? 1 : 0;
    dlg->m_EditStartX = EditorState().m_Config.m_TrimmingX;
    dlg->m_EditStartY = EditorState().m_Config.m_TrimmingY;
    dlg->m_EditSizeX = EditorState().m_Config.m_TrimmingCX;
    dlg->m_EditSizeY = EditorState().m_Config.m_TrimmingCY;
    QPointer<OpenGLVideoView> preview;
    bool mouse = false;
    RunOnMainThreadAndWait([&] {
        preview = window ? window->findChild<OpenGLVideoView*>() : nullptr;
        dlg->m_PreviewView = preview;
        mouse = PrepareTrimming(app);
    });
    dlg->m_EnableMouseInput = mouse ? 1 : 0;
    tagTrimmingResult r;
    r.result = dlg->doDialog(window, ModalStyle());
    r.checkUse = dlg->m_CheckUse != 0;
    r.x = dlg->m_EditStartX;
    r.y = dlg->m_EditStartY;
    r.cx = dlg->m_EditSizeX;
    r.cy = dlg->m_EditSizeY;
    r.mouseRequest = dlg->m_MouseRequest != 0;
    // The user draws the rectangle; the preview opens the dialog again.
    if (ApplyTrimmingResult(app, r))
        app.host()->PostToMain([preview] {
            if (preview) preview->setTrimmingSetup(true);
        });
}

// The mixer dialog on the editor's mixer, then the mixed sound on or off.
void AudioMixThread(AppDelegate& app, QWidget* window)
{
    auto* mix = dynamic_cast<CMixAudio*>(EditorState().m_MixAudio);
    if (!mix) return;
    auto dlg = std::make_shared<DlgAudioMix>(mix, app.host());
    dlg->m_CheckUse = app.m_UseMixingAudio ? 1 : 0;
    dlg->doDialog(window, ModalStyle());
    const bool use = dlg->m_CheckUse != 0;
    const std::string only = mix->GetFileNum() == 1 && mix->GetName(0) ? mix->GetName(0) : "";
    // The dialog's ring ends with the dialog: the mixer goes back to the
    // sound ring whether or not the edit list takes it.
    mix->SetOutput(EditorState().m_SoundRingBuf);
    dlg.reset();
    ApplyAudioMix(app, *mix, use, only.c_str());
}

// The audio change tool on the file the menu action chose; nothing follows.
void ChangeAudioThread(QWidget* window)
{
    std::string path;
    RunOnMainThreadAndWait([&] {
        auto* main = qobject_cast<EditorMainWindow*>(window);
        if (main && main->menus() && main->menus()->actions()) path = main->menus()->actions()->m_ChangeAudioPath;
    });
    if (path.empty()) return;
    auto dlg = std::make_shared<zemcut::DlgChangeAudio>();
    dlg->setM_Path(path.c_str());
    dlg->doDialog(window, ModalStyle());
}

}  // namespace

void SetNewFileActions(const tagNewFileActions& actions) { NewFileActions() = actions; }

void InstallEditorDialogThreads(DialogThreads& threads, QWidget* window)
{
    threads.set(DlgThreadId::Version, [window] { VersionThread(window); });
    threads.set(DlgThreadId::FileListOut, [&threads, window] { FileListOutThread(threads.app(), window); });
    threads.set(DlgThreadId::SetupZEM, [window] { OutputSettingsThread<zemcut::DlgSetupZEM>(window); });
    threads.set(DlgThreadId::MP4Enc, [window] { OutputSettingsThread<zemcut::DlgMP4Enc>(window); });
    threads.set(DlgThreadId::WAVEnc, [window] { OutputSettingsThread<zemcut::DlgWAVEnc>(window); });
    threads.set(DlgThreadId::M4AEnc, [window] { OutputSettingsThread<zemcut::DlgM4AEnc>(window); });
    threads.set(DlgThreadId::FileInfo, [&threads, window] { FileInfoThread(threads, window); });
    threads.set(DlgThreadId::Zoom, [&threads, window] { ZoomThread(threads, window); });
    threads.set(DlgThreadId::TelopPic, [&threads, window] { TelopPicThread(threads, window); });
    AppDelegate& app = threads.app();
    threads.set(DlgThreadId::Filter, [&app, window] { SettingsThread<DlgFilter>(app, window, true); });
    threads.set(DlgThreadId::NoizeF, [&app, window] { SettingsThread<DlgNoizeF>(app, window, true); });
    threads.set(DlgThreadId::Aspect, [&app, window] { SettingsThread<DlgAspect>(app, window, true); });
    threads.set(DlgThreadId::Equalizer, [&app, window] { SettingsThread<DlgEqualizer>(app, window, false); });
    threads.set(DlgThreadId::AudioDelay, [&app, window] { SettingsThread<DlgAudioDelay>(app, window, false); });
    threads.set(DlgThreadId::FileNew, [&app, window] { FileNewThread(app, window); });
    threads.set(DlgThreadId::TransitionAdd, [&app, window] { TransitionAddThread(app, window); });
    threads.set(DlgThreadId::Trimming, [&app, window] { TrimmingThread(app, window); });
    threads.set(DlgThreadId::AudioMix, [&app, window] { AudioMixThread(app, window); });
    threads.set(DlgThreadId::ChangeAudio, [window] { ChangeAudioThread(window); });
    for (DlgThreadId id : {DlgThreadId::OutPicture, DlgThreadId::OutSound, DlgThreadId::OutVideo,
                           DlgThreadId::OutReverse, DlgThreadId::OutEncode}) {
        if (threads.outputChoices(id) == 0) continue;
        threads.set(id, [&threads, id, window] { OutputThread(threads, id, window); });
    }
}

}  // namespace zemcut
