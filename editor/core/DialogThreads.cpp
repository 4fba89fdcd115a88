/*
 * Connects the editor's dialogs to the work that follows them. A fixed table of thread entries is
 * looked up by id, thread name or menu action, and an entry can start only once it holds a
 * function. For an output, applyOutputChoice stores the choice in the shared editor state and the
 * speed settings in the controller; startOutput later reads that choice back, checks it against
 * the registered export and runs it. The free Apply functions take plain dialog results and change
 * the settings, the edit list or the mixed sound through the controller, so they need no dialog
 * object.
 */
#include "DialogThreads.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "AppDelegate.h"
#include "EditorState.h"
#include "MixAudioApi.h"
#include "TransitionEffects.h"
#include "winport.h"

namespace zemcut {

const char kOutputComment[] = "出力形式を選択して下さい";
const char kTransitionTooLong[] = "期間が長すぎます";
const char kOutputNotWritable[] = "出力ファイルに書き込めません\n\n処理を中止します";
const char kAskStopOperation[] = "実行中の処理を中止しますか？";
const char kMixedSoundName[] = "ミキシング音声";
const char kAskStopAndQuit[] = "処理の実行中です\n\n中止してアプリを終了しますか？";

namespace {

// Added to the popup choice rather than replacing it. Choices stay below 3, so startOutput can
// recover them with & 0x7F: MP4 as a video track is 1 + 128 = 129, and 129 & 0x7F is 1.
constexpr int32_t kVideoOnly = 128;

// A choice number indexes both the labels and the default names and is also the bit number in the
// export's choices, so reordering one row's items means changing all three. Slots from itemNum on
// are nullptr.
const tagOutputChoiceTable kOutputSpecs[] = {
    {DlgThreadId::OutPicture,
     "切り出し - 静止画 [ファイル]",
     3,
     {"jpg形式", "png形式", "bmp形式"},
     {"新しい画像ファイル.jpg", "新しい画像ファイル.png", "新しい画像ファイル.bmp"},
     -1},
    {DlgThreadId::OutSound,
     "切り出し - 音声トラック",
     2,
     {"WAV形式", "M4A形式", nullptr},
     {"新しい音声ファイル.wav", "新しい音声ファイル.m4a", nullptr},
     1},
    {DlgThreadId::OutVideo,
     "切り出し - 映像トラック",
     2,
     {"ZEM形式", "MP4形式", nullptr},
     {"新しい動画ファイル.zem", "新しい動画ファイル.mp4", nullptr},
     0},
    {DlgThreadId::OutReverse,
     "切り出し - 動画 [逆再生]",
     2,
     {"ZEM形式", "MP4形式", nullptr},
     {"新しい動画ファイル.zem", "新しい動画ファイル.mp4", nullptr},
     1},
    {DlgThreadId::OutEncode,
     "切り出し - 動画 [エンコード]",
     2,
     {"ZEM形式", "MP4形式", nullptr},
     {"新しい動画ファイル.zem", "新しい動画ファイル.mp4", nullptr},
     1},
};

// Thread names and the menu actions that start them, in DlgThreadId order.
const char* const kNames[kDlgThreadCount][2] = {
    {"DlgThread_FileNew", "onFileNew"},
    {"DlgThread_TransitionAdd", "onFileTransition"},
    {"DlgThread_TelopPic", "onFileTelopPic"},
    {"DlgThread_Zoom", "onFileZoom"},
    {"DlgThread_ChangeAudio", "onFileChangeAudio"},
    {"DlgThread_AudioMix", "onFileAudioMix"},
    {"DlgThread_FileInfo", "onFileInfo"},
    {"DlgThread_SetupZEM", "onOptionZEM"},
    {"DlgThread_MP4Enc", "onOptionMP4"},
    {"DlgThread_WAVEnc", "onOptionWAV"},
    {"DlgThread_M4AEnc", "onOptionM4A"},
    {"DlgThread_Trimming", "onOptionTrimming"},
    {"DlgThread_Aspect", "onOptionAspect"},
    {"DlgThread_Filter", "onOptionVideo"},
    {"DlgThread_NoizeF", "onOptionNoizeF"},
    {"DlgThread_Equalizer", "onOptionEqualizer"},
    {"DlgThread_AudioDelay", "onOptionAudioDelay"},
    {"DlgThread_OutPicture", "onOutPicture"},
    {"DlgThread_OutSound", "onOutSound"},
    {"DlgThread_OutVideo", "onOutVideo"},
    {"DlgThread_OutReverse", "onOutReverse"},
    {"DlgThread_OutEncode", "onOutEncode"},
    {"DlgThread_OpStopReq", "onOpStopReq"},
    {"DlgThread_ShouldClose", "onTerminateRequest"},
    {"DlgThread_FileListOut", "onFileListOut"},
    {"DlgThread_Version", "onAppAbout"},
};

}  // namespace

const tagOutputChoiceTable* OutputChoiceTable(DlgThreadId id)
{
    for (const tagOutputChoiceTable& s : kOutputSpecs)
        if (s.id == id) return &s;
    return nullptr;
}

// Entries without a set() call here stay empty until someone fills them. The movie export's choice
// bits are computed once, from the encoders the controller has at this moment; an encoder assigned
// later does not add its bit by itself.
DialogThreads::DialogThreads(AppDelegate& app) : m_App(app)
{
    // Pairs names with ids by position alone, so a new DlgThreadId needs its kNames row at the
    // same place.
    for (int i = 0; i < kDlgThreadCount; ++i) {
        m_Entries[static_cast<size_t>(i)].name = kNames[i][0];
        m_Entries[static_cast<size_t>(i)].action = kNames[i][1];
    }
    set(DlgThreadId::OpStopReq, [this] { DlgThread_OpStopReq(); });
    set(DlgThreadId::ShouldClose, [this] { DlgThread_ShouldClose(); });
    // The callback holds this object's address, which is why the destructor clears it.
    m_App.m_ShouldCloseDialog = [this] { start(DlgThreadId::ShouldClose); };
    // The movie exports the controller has: choice 0 ZEM, 1 MP4.
    movieEncode = {[this](int32_t type, const char* path) { m_App.exeMovieEncode(type, path); },
                   (m_App.m_ZEMEncode ? 0b01u : 0u) | (m_App.m_MP4Encode ? 0b10u : 0u)};
}

DialogThreads::~DialogThreads() { m_App.m_ShouldCloseDialog = nullptr; }

tagDlgThreadEntry* DialogThreads::find(const std::string& key)
{
    std::string k = key;
    // Drops one trailing colon, so "onAppAbout:" finds the same entry as "onAppAbout". The
    // comparison is otherwise exact.
    if (!k.empty() && k.back() == ':') k.pop_back();
    for (tagDlgThreadEntry& e : m_Entries)
        if (k == e.name || k == e.action) return &e;
    return nullptr;
}

bool DialogThreads::start(DlgThreadId id)
{
    const tagDlgThreadEntry& e = entry(id);
    if (!e.thread) return false;
    return m_App.startDlgThread(e.thread);
}

// The video track and the encoded movie share one export; only the 128 in the type passed to run
// tells them apart.
tagExportHook* DialogThreads::outputHook(DlgThreadId id)
{
    switch (id) {
    case DlgThreadId::OutPicture: return &saveFile;
    case DlgThreadId::OutSound: return &audioEncode;
    case DlgThreadId::OutVideo:
    case DlgThreadId::OutEncode: return &movieEncode;
    case DlgThreadId::OutReverse: return &outReverse;
    default: return nullptr;
    }
}

uint32_t DialogThreads::outputChoices(DlgThreadId id)
{
    const tagOutputChoiceTable* table = OutputChoiceTable(id);
    const tagExportHook* hook = outputHook(id);
    if (!table || !hook || !hook->run) return 0;
    // Masks off bits the popup has no item for: with itemNum 2 the mask is (1 << 2) - 1 = 3, so
    // only choices 0 and 1 can remain.
    return hook->choices & ((1u << table->itemNum) - 1u);
}

// False means either that the user declined or that the operation outlasted m_OperationStopLimit.
// The quit question relies on this: after a time-out the program is not ended under a running
// operation.
bool DialogThreads::askStop(const char* text)
{
    if (m_App.host()->ShowMessage(text, kYesNoMessage) != 1) return false;
    m_App.m_StopReq = true;
    if (m_App.m_InOperation.WaitClear(m_App.m_OperationStopLimit)) return true;
    std::fprintf(stderr, "ZEMCut: the operation did not stop\n");
    return false;
}

void DialogThreads::DlgThread_OpStopReq() { askStop(kAskStopOperation); }

void DialogThreads::DlgThread_ShouldClose()
{
    if (!askStop(kAskStopAndQuit)) return;
    // The posted block captures the controller, not this object, so it does not depend on the
    // DialogThreads still existing when the main thread runs it.
    AppDelegate* app = &m_App;
    app->host()->PostToMain([app] { app->ExeTerminate(); });
}

void DialogThreads::applyOutputChoice(DlgThreadId id, const tagOutputChoice& c)
{
    // All the speed fields are overwritten even by a dialog that offers no speed, so values from
    // an earlier output do not carry over.
    EditorState().m_OutputType = c.selectedNo + (id == DlgThreadId::OutVideo ? kVideoOnly : 0);
    m_App.m_EncodeSpeedChange = c.useSpeed;
    m_App.m_EncodeSpeedPitch = c.usePitch;
    m_App.m_EncodeSpeed = c.speed;
}

bool DialogThreads::startOutput(DlgThreadId id, const char* path)
{
    tagExportHook* hook = outputHook(id);
    const int32_t type = EditorState().m_OutputType;
    // Only a choice whose export exists starts anything.
    if (!hook || !hook->run || path == nullptr || path[0] == '\0') return false;
    // Checked before the file is opened below, so a refused choice leaves an existing file
    // untouched.
    if (!(outputChoices(id) & (1u << (type & 0x7F)))) return false;
    if (id == DlgThreadId::OutReverse) {
        // Opening with "wb" creates the file or empties it, and doubles as the test that it can be
        // written. It is closed again before the export gets the path.
        FILE* fp = std::fopen(path, "wb");
        if (!fp) {
            m_App.host()->ShowMessage(kOutputNotWritable, kOneButtonMessage);
            return false;
        }
        std::fclose(fp);
    }
    hook->run(type, path);
    return true;
}

bool ApplyTransitionAdd(AppDelegate& app, const tagTransitionChoice& choice,
                        const std::function<bool(std::string& path)>& chooseGif)
{
    app.playStop(false);
    taginsPlayListParam param{};
    param.type = choice.type;
    // The last type number is the one that needs a GIF mask. For the others gifPath stays zeroed
    // by param{}.
    if (choice.type == GetTransitionTypeNum() - 1) {
        std::string gif;
        if (!chooseGif || !chooseGif(gif)) return false;
        // A path exactly as long as the buffer is refused too, since the copy below includes the
        // terminating NUL.
        if (gif.size() >= sizeof(param.gifPath)) {
            app.host()->ShowMessage(RefusedFileMessage(gif.c_str()).c_str(), kOneButtonMessage);
            return false;
        }
        std::memcpy(param.gifPath, gif.c_str(), gif.size() + 1);
    }
    int32_t current = -1;
    // Taken after the mask chooser returns, so the position and both neighbours come from the list
    // as it is then. The checks and lengths below all use this one copy.
    const EditList list = app.editListSnapshot(&current);
    // A transition needs a clip on both sides: with 3 items and current 2, 2 + 1 >= 3 and nothing
    // is added.
    if (current < 0 || current + 1 >= list.count()) return false;
    // Each neighbour's timeline length, not its file's: a clip already
    // shortened by another transition has less left to give.
    const tagPlayList& a = list[current];
    const tagPlayList& b = list[current + 1];
    const double d = choice.seconds;
    // The isfinite test is needed for NaN, which would pass every comparison after it. A duration
    // equal to a neighbour's length is refused as well: beside a 4 s clip, 4.0 fails and 3.9
    // passes if the other clip is longer.
    if (!std::isfinite(d) || d <= 0.0 || d >= a.m_EndSec - a.m_StartSec || d >= b.m_EndSec - b.m_StartSec) {
        app.host()->ShowMessage(kTransitionTooLong, kOneButtonMessage);
        return false;
    }
    param.after = current;
    param.seconds = d;
    return app.insPlayList(&param) == 1;
}

void ApplyTelopMarks(AppDelegate& app)
{
    // Cleared before the redraw, so the frame is requested with the placement area already off.
    app.m_TelopAreaReq = false;
    app.sendTelopPicMarks();
    app.dispCurFrame();
}

void ApplyZoomClosed(AppDelegate& app)
{
    app.m_TelopAreaReq = false;
    app.dispCurFrame();
}

void ApplySettingsClosed(AppDelegate& app, bool redraw)
{
    app.setControlWndText();
    if (redraw) app.dispCurFrame();
}

void ApplyAudioMix(AppDelegate& app, IMixAudio& mix, bool use, const char* onlyFileName)
{
    // The mixer is asked for its end only when it is to be used; otherwise 0 stands in and the
    // branch below switches the sound off.
    const double end = use ? mix.GetEndSec() : 0.0;
    // Reducing the position by a period of 0 would never end.
    if (!use || !UsableMixPeriod(end)) {
        app.SetMixSoundOff();
        return;
    }
    mix.SetOutput(EditorState().m_SoundRingBuf);
    // The file name is used only when the mixer holds exactly one file and the caller gave a
    // non-empty name; otherwise the general name is shown.
    const bool one = mix.GetFileNum() == 1 && onlyFileName && onlyFileName[0];
    app.setAudio(one ? onlyFileName : kMixedSoundName, end);
    IControlBarModel* bar = app.controlBar();
    // Without a control bar the mixer starts from position 0.
    mix.Seek(ReduceToPeriod(bar ? bar->getCurPos() : 0.0, end));
}

void ApplyNewFile(AppDelegate& app, bool checkOpen, const tagNewFileActions& menu)
{
    // Has to come before the open action, so that a movie opened by it finds the new rotation in
    // the state.
    EditorState().m_ForceRotation = EditorState().m_Config.m_ForceRotation;
    const std::function<void()>& first = checkOpen ? menu.fileOpen : menu.fileClose;
    if (first) first();
    app.SetMixSoundOff();
    app.updateTelopPic(0, nullptr);
    app.updateZoomArea(0, nullptr);
    if (menu.optionNoUse) menu.optionNoUse();
}

bool PrepareTrimming(AppDelegate& app)
{
    int32_t current = -1;
    const EditList list = app.editListSnapshot(&current);
    // Without a current item the index test fails first and the list is not accessed. Bit 0 of the
    // stream flags marks an item with a picture.
    const bool mouse = current >= 0 && current < list.count() && (list[current].m_StreamFlags & 1) != 0;
    app.dispCurFrame();
    return mouse;
}

bool ApplyTrimmingResult(AppDelegate& app, const tagTrimmingResult& r)
{
    // Cancel restores only the switch; the stored rectangle was not changed and stays as it is.
    if (r.result != 1) {
        EditorState().m_Config.m_TrimmingUse = app.m_BackupTrimmingUse ? 1 : 0;
    } else {
        EditorState().m_Config.m_TrimmingUse = r.checkUse ? 1 : 0;
        EditorState().m_Config.m_TrimmingX = r.x;
        EditorState().m_Config.m_TrimmingY = r.y;
        EditorState().m_Config.m_TrimmingCX = r.cx;
        EditorState().m_Config.m_TrimmingCY = r.cy;
        if (r.mouseRequest) {
            // This early return skips the publishing at the end, so the new rectangle must be
            // published here.
            PublishEditorConfig();
            return true;
        }
    }
    EditorState().m_Config.m_AspectUse = app.m_BackupAspectUse ? 1 : 0;
    // Comes after the aspect switch is restored and before the readers are cropped, so the
    // published settings already hold the final trimming and aspect values by then.
    PublishEditorConfig();
    app.applyCropToReaders();
    AppDelegate* a = &app;
    app.host()->PostToMain([a] { ApplySettingsClosed(*a, true); });
    return false;
}

bool FileInfoInputs(AppDelegate& app, tagFileInfoInputs* out)
{
    int32_t current = -1;
    const EditList list = app.editListSnapshot(&current);
    // On false, *out is left as the caller passed it.
    if (current < 0 || current >= list.count()) return false;
    const tagPlayList& it = list[current];
    *out = {it.m_FilePath, it.m_Kind, it.m_EndSec - it.m_StartSec, it.m_Width, it.m_Height};
    return true;
}

}  // namespace zemcut
