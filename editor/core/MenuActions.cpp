/*
 * Decides for each menu item whether it is enabled or checked, and runs it. perform asks
 * validateMenuItem again before acting, so a greyed item does nothing even when it is called by
 * its id. What an item runs is looked up in a fixed order: the few cases written out in both
 * hasTarget and perform, then a function stored in m_Actions, then the dialog thread that
 * DialogThreadOf names. The rules judge a snapshot of the edit list together with the marks, the
 * play state and the running operation. Actions that change options write to the shared editor
 * config and must publish it before they tell the readers or the preview.
 */
#include "MenuActions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AppDelegate.h"
#include "AudioConv.h"
#include "DialogThreads.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "StillExport.h"

namespace zemcut {

const char kHelpOnlineUrl[] = "https://zem-media.example.org/zemcut/help.html";
const char kOpenPanelTitle[] = "開く";
const char kAudioAnaFileName[] = "新しい音声分析ファイル.zeaa";
const char kVideoAnaFileName[] = "新しい映像分析ファイル.zeav";
const char kAudioFileNotUsable[] = "指定されたファイルは扱えません";

namespace {

using M = MenuItem;

using G = MenuGroup;

// clang-format off
const tagMenuItemDef kItems[kMenuItemCount] = {
    {M::Terminate, "outletTerminate", "onTerminateRequest", G::App, "ZEMCutを終了", false, true},
    {M::Version, "outletVersion", "onAppAbout", G::App, "ZEMCutについて", false, false},
    {M::FileNew, "outletFileNew", "onFileNew", G::File, "新規作成...", false, false},
    {M::FileOpen, "outletFileOpen", "onFileOpen", G::File, "開く...", false, false},
    {M::FileClose, "outletFileClose", "onFileClose", G::File, "すべて閉じる", false, false},
    {M::FileAdd, "outletFileAdd", "onFileAdd", G::File, "追加...", false, true},
    {M::FileCloseThis, "outletFileCloseThis", "onFileCloseThis", G::File, "この動画を閉じる", false, false},
    {M::FileAudioViewer, "outletFileAudioViewer", "onFileAudioViewer", G::File, "分析ビューア...", false, true},
    {M::FileTransition, "outletFileTransition", "onFileTransition", G::File, "トランジションの追加...", false, true},
    {M::FileTelopPic, "outletFileTelopPic", "onFileTelopPic", G::File, "画像の合成...", false, false},
    {M::FileZoom, "outletFileZoom", "onFileZoom", G::File, "ズーム...", false, false},
    {M::FileListIn, "outletFileListIn", "onFileListIn", G::File, "ムービーリストを開く...", false, true},
    {M::FileListOut, "outletFileListOut", "onFileListOut", G::File, "ムービーリストを保存...", false, false},
    {M::FileInfo, "outletFileInfo", "onFileInfo", G::File, "ファイル情報...", false, true},
    {M::FileChangeAudio, "outletFileChangeAudio", "onFileChangeAudio", G::File, "音声の変更...", false, true},
    {M::FileAudioMix, "outletFileAudioMix", "onFileAudioMix", G::File, "音声ミキサー...", false, false},
    {M::OpNextFrame, "outletOpNextFrame", "onOpNextFrame", G::Operation, "次のフレーム", false, false},
    {M::OpBeforeFrame, "outletOpBeforeFrame", "onOpBeforeFrame", G::Operation, "前のフレーム", false, false},
    {M::OpNext1Sec, "outletOpNext1Sec", "onOpNext1Sec", G::Operation, "1秒進む", false, false},
    {M::OpBefore1Sec, "outletOpBefore1Sec", "onOpBefore1Sec", G::Operation, "1秒戻る", false, false},
    {M::OpNextLine, "outletOpNextLine", "onOpNextLine", G::Operation, "次の区切りへ", false, true},
    {M::OpBeforeLine, "outletOpBeforeLine", "onOpBeforeLine", G::Operation, "前の区切りへ", false, false},
    {M::OpStartMark, "outletOpStartMark", "onOpStartMark", G::Operation, "開始マークへ", false, true},
    {M::OpEndMark, "outletOpEndMark", "onOpEndMark", G::Operation, "終了マークへ", false, false},
    {M::OpStopReq, "outletOpStopReq", "onOpStopReq", G::Operation, "処理の中止...", false, true},
    {M::OpPlay, "outletOpPlay", "onOpPlay", G::Operation, "再生 / 停止", false, true},
    {M::OutAudioAna, "outletOutAudioAna", "onOutAudioAna", G::Output, "音声分析ファイル...", false, false},
    {M::OutVideoAna, "outletOutVideoAna", "onOutVideoAna", G::Output, "映像分析ファイル...", false, false},
    {M::OutClip, "outletOutClip", "onOutClip", G::Output, "画像をクリップボードへコピー", false, true},
    {M::OutPicture, "outletOutPicture", "onOutPicture", G::Output, "静止画...", false, false},
    {M::OutSound, "outletOutSound", "onOutSound", G::Output, "音声トラック...", false, true},
    {M::OutVideo, "outletOutVideo", "onOutVideo", G::Output, "映像トラック...", false, false},
    {M::OutCut, "outletOutCut", "onOutCut", G::Output, "無劣化カット...", false, false},
    {M::OutEncode, "outletOutEncode", "onOutEncode", G::Output, "エンコード...", false, true},
    {M::OutReverse, "outletOutReverse", "onOutReverse", G::Output, "逆再生...", false, false},
    {M::OutAudioChange, "outletOutAudioChange", "onOutAudioChange", G::Output, "音声差し替え...", false, false},
    {M::OptionZEM, "outletOptionZEM", "onOptionZEM", G::Option, "ZEM出力設定...", false, false},
    {M::OptionMP4, "outletOptionMP4", "onOptionMP4", G::Option, "MP4出力設定...", false, false},
    {M::OptionWAV, "outletOptionWAV", "onOptionWAV", G::Option, "WAV出力設定...", false, false},
    {M::OptionM4A, "outletOptionM4A", "onOptionM4A", G::Option, "M4A出力設定...", false, false},
    {M::OptionLoad100, "outletOptionLoad100", "onOptionLoad100", G::Option, "処理負荷 100%", true, true},
    {M::OptionLoad90, "outletOptionLoad90", "onOptionLoad90", G::Option, "処理負荷 90%", true, false},
    {M::OptionLoad80, "outletOptionLoad80", "onOptionLoad80", G::Option, "処理負荷 80%", true, false},
    {M::OptionLoad70, "outletOptionLoad70", "onOptionLoad70", G::Option, "処理負荷 70%", true, false},
    {M::OptionLoad60, "outletOptionLoad60", "onOptionLoad60", G::Option, "処理負荷 60%", true, false},
    {M::OptionLoad50, "outletOptionLoad50", "onOptionLoad50", G::Option, "処理負荷 50%", true, false},
    {M::OptionLoad40, "outletOptionLoad40", "onOptionLoad40", G::Option, "処理負荷 40%", true, false},
    {M::OptionLoad30, "outletOptionLoad30", "onOptionLoad30", G::Option, "処理負荷 30%", true, false},
    {M::OptionLoad20, "outletOptionLoad20", "onOptionLoad20", G::Option, "処理負荷 20%", true, false},
    {M::OptionLoad10, "outletOptionLoad10", "onOptionLoad10", G::Option, "処理負荷 10%", true, false},
    {M::OptionSeekPreview0, "outletOptionSeekPreview0", "onOptionSeekPreview0", G::Option, "シークプレビューなし", true, true},
    {M::OptionSeekPreview1, "outletOptionSeekPreview1", "onOptionSeekPreview1", G::Option, "シークプレビュー: 時間", true, false},
    {M::OptionSeekPreview2, "outletOptionSeekPreview2", "onOptionSeekPreview2", G::Option, "シークプレビュー: 画像", true, false},
    {M::OptionSeekPreview3, "outletOptionSeekPreview3", "onOptionSeekPreview3", G::Option, "シークプレビュー: 時間と画像", true, false},
    {M::OptionTrimming, "outletOptionTrimming", "onOptionTrimming", G::Option, "トリミング...", false, true},
    {M::OptionAspect, "outletOptionAspect", "onOptionAspect", G::Option, "アスペクト比...", false, false},
    {M::OptionVideo, "outletOptionVideo", "onOptionVideo", G::Option, "映像の調整...", false, false},
    {M::OptionNoiseF, "outletOptionNoiseF", "onOptionNoizeF", G::Option, "ノイズフィルタ...", false, false},
    {M::OptionEqualizer, "outletOptionEqualizer", "onOptionEqualizer", G::Option, "イコライザ...", false, false},
    {M::OptionAudioDelay, "outletOptionAudioDelay", "onOptionAudioDelay", G::Option, "音声の遅延...", false, false},
    {M::OptionNoUse, "outletOptionNoUse", "onOptionNoUse", G::Option, "編集オプションをすべて解除", false, true},
    {M::HelpOnline, "outletHelpOnline", "onHelpOnline", G::Help, "オンラインヘルプ", false, false},
};
// clang-format on

const char* const kGroupTitles[static_cast<int>(G::Count)] = {"ZEMCut", "ファイル",   "操作",
                                                              "出力",   "オプション", "ヘルプ"};

// Bit 0 of m_StreamFlags stands for video and bit 1 for sound, so a clip with both has 3 in these
// two bits.
bool HasVideo(const tagPlayList& it) { return (it.m_StreamFlags & 1) != 0; }
bool HasSound(const tagPlayList& it) { return (it.m_StreamFlags & 2) != 0; }

// Every item of S..E meets `pred`; S > E meets anything.
template <class Pred>
bool AllInRange(const EditList& list, int32_t s, int32_t e, Pred pred)
{
    // e is inclusive. The second test ends the loop at the last item when e lies beyond the list,
    // but s is used as it comes and must not be negative.
    for (int32_t i = s; i <= e && i < list.count(); ++i)
        if (!pred(list[i])) return false;
    // An empty list gets true here as well, which is why the rules that use this function test n >
    // 0 beside it.
    return true;
}

// Needed for the cut, which copies chunks under the first clip's headers: one clip with another
// codec, picture size or sound format would not fit them. Reverse and encode ask for less and do
// not call this.
bool SameFormat(const tagPlayList& a, const tagPlayList& b)
{
    return a.m_StreamFlags == b.m_StreamFlags && a.m_VideoCodec == b.m_VideoCodec && a.m_AudioRate == b.m_AudioRate &&
           a.m_AudioCh == b.m_AudioCh && a.m_AudioBits == b.m_AudioBits && a.m_Width == b.m_Width &&
           a.m_Height == b.m_Height;
}

// The distance from the first load item is the value kept in m_LoadLimit: OptionLoad100 gives 0,
// OptionLoad70 gives 3 and OptionLoad10 gives 9. This holds only while the ten enumerators stay
// together in this order.
int32_t LoadItemValue(MenuItem id) { return static_cast<int32_t>(id) - static_cast<int32_t>(M::OptionLoad100); }
// Works the same way for m_SeekPreview, with 0 to 3 for the four items.
int32_t SeekItemValue(MenuItem id) { return static_cast<int32_t>(id) - static_cast<int32_t>(M::OptionSeekPreview0); }
// A range test on enumerator order: an item inserted between these two would be treated as a load
// item and get a check mark.
bool IsLoadItem(MenuItem id) { return id >= M::OptionLoad100 && id <= M::OptionLoad10; }
bool IsSeekItem(MenuItem id) { return id >= M::OptionSeekPreview0 && id <= M::OptionSeekPreview3; }

}  // namespace

// The row is found by position and its stored id is not compared, so kItems must list the items in
// the order of the MenuItem enumerators. A row out of place would give another item's title and
// names.
const tagMenuItemDef& MenuItemDef(MenuItem id) { return kItems[static_cast<int>(id)]; }

const char* MenuGroupTitle(MenuGroup group) { return kGroupTitles[static_cast<int>(group)]; }

// Finds an item by its outlet name or its action name, in exact spelling. When nothing matches,
// *out is left as it was, so the caller has to look at the result first.
bool FindMenuItem(const std::string& name, MenuItem* out)
{
    std::string k = name;
    // One trailing colon is dropped, as in an Objective-C selector, so "onFileOpen:" finds the
    // same row as "onFileOpen". The empty test must come first because back() on an empty string
    // is undefined.
    if (!k.empty() && k.back() == ':') k.pop_back();
    for (const tagMenuItemDef& d : kItems) {
        if (k == d.outlet || k == d.action) {
            *out = d.id;
            return true;
        }
    }
    return false;
}

// Turns the two marks, in seconds, into the first and last item they touch, both inclusive. With
// items ending at 10, 20 and 30 and marks at 10 and 20, both results are 1, so only the middle
// item counts. An empty list leaves both at 0, so a caller must check the count before it uses
// them as indexes.
void MarkedRange(const EditList& list, double startMark, double endMark, int32_t* s, int32_t* e)
{
    // A negative mark means not set: the start then falls back to 0 and the end to the whole
    // length of the list.
    const double from = std::max(startMark, 0.0);
    const double to = endMark >= 0.0 ? endMark : list.totalSec();
    *s = 0;
    *e = 0;
    for (int32_t i = 0; i < list.count(); ++i) {
        // Strictly greater, because an item that ends exactly at the start mark has nothing after
        // it and the range begins with the next one.
        if (list[i].m_EndSec > from) {
            *s = i;
            break;
        }
    }
    for (int32_t i = 0; i < list.count(); ++i) {
        // Equality counts here, so an item that ends exactly at the end mark closes the range and
        // the one starting there stays out.
        if (list[i].m_EndSec >= to) {
            *e = i;
            break;
        }
    }
}

// Puts the edit options back to their defaults and leaves the other settings in config, such as
// the load limit, alone only as long as they lie outside the copied run.
void ResetEditOptions(tagEditorConfig& config)
{
    // The edit options are one run of the block, from the trimming switch
    // to the audio delay; the defaults give every one of them its value.
    tagEditorConfig def;
    MakeDefaultConfig(def, 0, 0);
    // The order of the fields in tagEditorConfig decides what is reset: a field moved or added
    // between these two is reset too, and one placed outside is not.
    constexpr size_t first = offsetof(tagEditorConfig, m_TrimmingUse);
    // One past the last byte to copy, so the delay itself, a double, is included. The size must
    // follow if the type of that field changes.
    constexpr size_t end = offsetof(tagEditorConfig, m_AudioDelaySec) + sizeof(double);
    std::memcpy(reinterpret_cast<uint8_t*>(&config) + first, reinterpret_cast<const uint8_t*>(&def) + first,
                end - first);
}

// Stores the actions that are handled here or passed straight to the AppDelegate. Other items
// reach a dialog thread or wait for registerAction. The stored functions hold this object's
// address and that of app, so the object must stay where it is and app must outlive it. threads
// may be null, and the items that need a dialog are then disabled.
MenuActions::MenuActions(AppDelegate& app, DialogThreads* threads) : m_App(app), m_Threads(threads)
{
    auto set = [this](MenuItem id, std::function<void()> fn) { m_Actions[static_cast<size_t>(id)] = std::move(fn); };
    AppDelegate* a = &m_App;
    set(M::Terminate, [a] { a->onTerminateRequest(); });
    set(M::FileOpen, [this] { onFileOpen(); });
    set(M::FileAdd, [this] { onFileAdd(); });
    set(M::FileClose, [this] { onFileClose(); });
    set(M::FileCloseThis, [this] { onFileCloseThis(); });
    set(M::FileListIn, [this] { onFileListIn(); });
    set(M::OpNextFrame, [a] { a->goto_NextFrame(); });
    set(M::OpBeforeFrame, [a] { a->goto_BeforeFrame(); });
    set(M::OpNext1Sec, [a] { a->goto_Next1Sec(); });
    set(M::OpBefore1Sec, [a] { a->goto_Before1Sec(); });
    set(M::OpNextLine, [a] { a->goto_NextLine(); });
    set(M::OpBeforeLine, [a] { a->goto_BeforeLine(); });
    set(M::OpStartMark, [a] { a->goto_StartMark(); });
    set(M::OpEndMark, [a] { a->goto_EndMark(); });
    set(M::OpPlay, [this] { onOpPlay(); });
    set(M::OutClip, [this] { onOutClip(); });
    // i is both the offset of the item and the value it sets, the reverse of LoadItemValue: i = 4
    // belongs to OptionLoad60 and stores 4, which then checks that same item.
    for (int i = 0; i <= 9; ++i)
        set(static_cast<MenuItem>(static_cast<int>(M::OptionLoad100) + i), [this, i] { onOptionLoad(i); });
    for (int i = 0; i <= 3; ++i)
        set(static_cast<MenuItem>(static_cast<int>(M::OptionSeekPreview0) + i), [this, i] { onOptionSeekPreview(i); });
    set(M::OptionNoUse, [this] { onOptionNoUse(); });
    set(M::HelpOnline, [this] { onHelpOnline(); });
    // The audio change reads its file through CAudioConv: a file it cannot
    // open with sound is refused before the dialog opens.
    m_ProbeChangeAudio = [](const char* path) {
        CAudioConv source;
        // Only a result of exactly 1 counts as usable. It is kept in ok so that the source can be
        // closed before returning, whether or not it opened.
        const bool ok = source.Open(path, nullptr) == 1;
        source.Close();
        return ok;
    };
}

// Replaces both the action and the rule of the item, so an empty rule removes an earlier one. A
// stored action is preferred to the item's dialog thread, but the items that perform handles in
// its own switch never reach it.
void MenuActions::registerAction(MenuItem id, std::function<void()> action, std::function<bool()> rule)
{
    m_Actions[static_cast<size_t>(id)] = std::move(action);
    m_Rules[static_cast<size_t>(id)] = std::move(rule);
}

// Tells whether the item has something to run at present; the state of the list and the marks
// plays no part.
bool MenuActions::registered(MenuItem id) { return hasTarget(id); }

// *out is written only when true is returned. The dialogs for changing the audio and for trimming
// are left out on purpose: their items have work to do before the dialog starts, so hasTarget and
// perform treat them by hand.
bool MenuActions::DialogThreadOf(MenuItem id, DlgThreadId* out)
{
    switch (id) {
    case M::Version: *out = DlgThreadId::Version; return true;
    case M::FileNew: *out = DlgThreadId::FileNew; return true;
    case M::FileTransition: *out = DlgThreadId::TransitionAdd; return true;
    case M::FileTelopPic: *out = DlgThreadId::TelopPic; return true;
    case M::FileZoom: *out = DlgThreadId::Zoom; return true;
    case M::FileListOut: *out = DlgThreadId::FileListOut; return true;
    case M::FileInfo: *out = DlgThreadId::FileInfo; return true;
    case M::FileAudioMix: *out = DlgThreadId::AudioMix; return true;
    case M::OpStopReq: *out = DlgThreadId::OpStopReq; return true;
    case M::OutPicture: *out = DlgThreadId::OutPicture; return true;
    case M::OutSound: *out = DlgThreadId::OutSound; return true;
    case M::OutVideo: *out = DlgThreadId::OutVideo; return true;
    case M::OutReverse: *out = DlgThreadId::OutReverse; return true;
    case M::OutEncode: *out = DlgThreadId::OutEncode; return true;
    case M::OptionZEM: *out = DlgThreadId::SetupZEM; return true;
    case M::OptionMP4: *out = DlgThreadId::MP4Enc; return true;
    case M::OptionWAV: *out = DlgThreadId::WAVEnc; return true;
    case M::OptionM4A: *out = DlgThreadId::M4AEnc; return true;
    case M::OptionAspect: *out = DlgThreadId::Aspect; return true;
    case M::OptionVideo: *out = DlgThreadId::Filter; return true;
    case M::OptionNoiseF: *out = DlgThreadId::NoizeF; return true;
    case M::OptionEqualizer: *out = DlgThreadId::Equalizer; return true;
    case M::OptionAudioDelay: *out = DlgThreadId::AudioDelay; return true;
    default: return false;
    }
}

// Tells whether perform would find something to run, using the same order of lookup. An item given
// a special case in one of the two needs it in the other as well, or it would be enabled without
// effect or never enabled.
bool MenuActions::hasTarget(MenuItem id)
{
    const bool threadsOk = m_Threads != nullptr;
    switch (id) {
    // Actions of their own that end in a dialog thread or a later part.
    case M::FileAudioViewer: return static_cast<bool>(m_OpenAudioViewer);
    // The analysis makers and the viewer are callbacks of this object; while one is empty its item
    // stays disabled.
    case M::OutAudioAna: return static_cast<bool>(m_MakeAudioAnaData);
    case M::OutVideoAna: return static_cast<bool>(m_MakeVideoAnaData);
    // Needs the probe as well as the dialog, since onFileChangeAudio tests the chosen file before
    // it starts the thread.
    case M::FileChangeAudio: return m_ProbeChangeAudio && threadsOk && m_Threads->enabled(DlgThreadId::ChangeAudio);
    case M::OptionTrimming: return threadsOk && m_Threads->enabled(DlgThreadId::Trimming);
    default: break;
    }
    if (m_Actions[static_cast<size_t>(id)]) return true;
    DlgThreadId t{};
    return DialogThreadOf(id, &t) && threadsOk && m_Threads->enabled(t);
}

// The part of the enabling rule that depends on the editor's state. Items not named in the switch
// are allowed, as hasTarget has already shown that they can run.
bool MenuActions::baseRule(MenuItem id, const EditList& list, int32_t current)
{
    const int32_t n = list.count();
    const bool idle = m_App.m_PlayStat == 3;
    const uint32_t op = m_App.m_InOperation;
    const bool free = op == 0;
    // Weaker than free: with m_InOperation at 2, free is false but notBusy is true, so the outputs
    // stay available while opening and adding files do not.
    const bool notBusy = op != 1;
    const bool mixing = m_App.m_UseMixingAudio != 0;
    // The current index can be -1 or past the end, so this must be tested before list[current] is
    // read.
    const bool haveCur = current >= 0 && current < n;
    IControlBarModel* bar = m_App.controlBar();
    // Without a control bar both marks count as not set, and the range becomes the whole list.
    const double startMark = bar ? bar->getMark(0) : -1.0;
    const double endMark = bar ? bar->getMark(1) : -1.0;
    int32_t s = 0;
    int32_t e = 0;
    MarkedRange(list, startMark, endMark, &s, &e);
    // Null only for an empty list, because MarkedRange otherwise gives an index inside it. It
    // points into list and is used only during this call.
    const tagPlayList* first = s < n ? &list[s] : nullptr;

    switch (id) {
    case M::FileNew:
    case M::FileOpen:
    case M::FileListIn:
    case M::FileChangeAudio:
    case M::FileAudioMix: return free;
    case M::FileClose:
    case M::FileAdd: return free && n > 0;
    // Closing one clip needs another that remains; a single clip is closed with FileClose.
    case M::FileCloseThis: return n >= 2 && idle && free;
    case M::FileAudioViewer: return n > 0 && idle;
    case M::FileTransition: {
        // A transition goes between the current item and the next, so both must exist. These tests
        // come first because the lines below index the list with current and current + 1.
        if (n < 2 || !haveCur || current + 1 >= n || !idle || !free) return false;
        const tagPlayList& a = list[current];
        const tagPlayList& b = list[current + 1];
        // Neither neighbour may be a transition itself. Testing a for video is enough, as equal
        // stream flags mean that b has it too.
        return a.m_Kind != kItemTransition && b.m_Kind != kItemTransition && HasVideo(a) &&
               a.m_StreamFlags == b.m_StreamFlags;
    }
    case M::FileTelopPic:
    case M::FileZoom: return idle && free;
    case M::FileListOut:
    case M::FileInfo:
    case M::OpNextLine:
    case M::OpBeforeLine:
    // Does not ask for idle, because the same item also stops a running playback.
    case M::OpPlay: return n > 0;
    case M::OpNextFrame:
    case M::OpBeforeFrame:
    case M::OpNext1Sec:
    case M::OpBefore1Sec: return n > 0 && idle;
    case M::OpStartMark: return n > 0 && startMark >= 0.0;
    case M::OpEndMark: return n > 0 && endMark >= 0.0;
    // The opposite of the other items: it is useful only while an operation runs.
    case M::OpStopReq: return op != 0;
    case M::OutAudioAna:
    case M::OutSound: return notBusy && n > 0 && AllInRange(list, s, e, HasSound);
    case M::OutVideoAna:
    case M::OutVideo: return notBusy && n > 0 && AllInRange(list, s, e, HasVideo);
    case M::OutClip:
    // Judges the current item alone; the marks have no influence on a still picture.
    case M::OutPicture: return n > 0 && haveCur && HasVideo(list[current]);
    case M::OutCut:
        // Each clip in the range must be a ZEM clip in the format of the first, since the chunks
        // are copied and not converted. A single different clip between the marks disables the
        // item, while one outside them does no harm.
        return notBusy && n > 0 && !mixing && first && HasVideo(*first) && first->m_Kind == kItemZEM &&
               AllInRange(list, s, e,
                          [first](const tagPlayList& it) { return it.m_Kind == kItemZEM && SameFormat(it, *first); });
    case M::OutReverse:
        return notBusy && n > 0 && !mixing && first && HasVideo(*first) && first->m_Kind == kItemZEM &&
               AllInRange(list, s, e, [first](const tagPlayList& it) {
                   // Only the kind and the streams must agree here, so clips of different size or
                   // codec can be reversed together.
                   return it.m_Kind == kItemZEM && it.m_StreamFlags == first->m_StreamFlags;
               });
    // The rest of its rule comes with the export that registers it.
    case M::OutAudioChange: return notBusy && n > 0;
    case M::OutEncode:
        if (!notBusy || n == 0) return false;
        // With the mixer in use, every item of the list must have video, not just those between
        // the marks.
        if (mixing) return AllInRange(list, 0, n - 1, HasVideo);
        // Without the mixer only the marked range counts. If the first clip has flags 3 and a
        // later one has 1, with no sound, the encode is refused.
        return first && HasVideo(*first) && AllInRange(list, s, e, [first](const tagPlayList& it) {
                   return it.m_StreamFlags == first->m_StreamFlags;
               });
    case M::OptionZEM:
    case M::OptionMP4:
    case M::OptionWAV:
    case M::OptionM4A: return notBusy;
    default: return true;
    }
}

// Gives the enabled and checked state of an item as it is now. The state starts out from the
// defaults of tagMenuItemState, and the early returns below hand it back without enabling it.
tagMenuItemState MenuActions::validateMenuItem(MenuItem id)
{
    tagMenuItemState st;
    // The check marks are set before any early return, so the chosen load and preview mode stay
    // visible even when the items are disabled.
    if (IsLoadItem(id)) st.checked = EditorState().m_Config.m_LoadLimit == LoadItemValue(id);
    if (IsSeekItem(id)) st.checked = EditorState().m_Config.m_SeekPreview == SeekItemValue(id);
    // Help and quitting stay available in every state, even with a dialog open. A rule registered
    // for them is not asked.
    if (id == M::HelpOnline || id == M::Terminate) {
        st.enabled = true;
        return st;
    }
    // While a modeless dialog exists, all the remaining items are off, and perform refuses them as
    // well.
    if (m_App.m_ModelessDlgExist) return st;
    if (!hasTarget(id)) return st;
    int32_t current = -1;
    // The list and the current index come from one call and so belong together; the rule then
    // works on this copy.
    const EditList list = m_App.editListSnapshot(&current);
    st.enabled = baseRule(id, list, current);
    const std::function<bool()>& extra = m_Rules[static_cast<size_t>(id)];
    // A registered rule is asked only after the base rule has agreed, so it can narrow what is
    // allowed but never widen it.
    if (st.enabled && extra) st.enabled = extra();
    return st;
}

// Runs the item if it is enabled now, whatever the menu last showed. true means that an action was
// called or a dialog started; a file panel that the user cancels still gives true.
bool MenuActions::perform(MenuItem id)
{
    if (!validateMenuItem(id).enabled) return false;
    // These five come before m_Actions, as in hasTarget.
    switch (id) {
    case M::FileAudioViewer: onFileAudioViewer(); return true;
    case M::OutAudioAna: onOutAudioAna(); return true;
    case M::OutVideoAna: onOutVideoAna(); return true;
    case M::FileChangeAudio: onFileChangeAudio(); return true;
    case M::OptionTrimming: onOptionTrimming(false); return true;
    default: break;
    }
    if (const std::function<void()>& fn = m_Actions[static_cast<size_t>(id)]) {
        fn();
        return true;
    }
    DlgThreadId t{};
    return DialogThreadOf(id, &t) && m_Threads && m_Threads->start(t);
}

// ---------------------------------------------------------------- actions

void MenuActions::onFileOpen()
{
    char path[1024] = {};
    if (m_App.host()->ChooseOpenFile(kOpenPanelTitle, kOpenPanelTitle, nullptr, path) == 1) m_App.fileOpen(path);
}

void MenuActions::onFileAdd()
{
    char path[1024] = {};
    if (m_App.host()->ChooseOpenFile(kOpenPanelTitle, kOpenPanelTitle, nullptr, path) == 1) m_App.fileAdd(path);
}

// clearPlayList stops the playback and closes every reader with the list.
void MenuActions::onFileClose() { m_App.clearPlayList(); }

// Closes the current clip along with a transition on either side, as a transition needs both its
// neighbours. In a list A, T, B, U, C with B current at 2, U at 3 goes first, then T at 1, then B,
// which is now at 1; A and C remain.
void MenuActions::onFileCloseThis()
{
    int32_t c = -1;
    const EditList list = m_App.editListSnapshot(&c);
    if (c < 0 || c >= list.count()) return;
    // The transition behind is removed first because that leaves the indexes c and c - 1 valid.
    if (c + 1 < list.count() && list[c + 1].m_Kind == kItemTransition) m_App.delPlayList(c + 1);
    if (c >= 1 && list[c - 1].m_Kind == kItemTransition) {
        // The transition, then the item, which has moved one place down.
        m_App.delPlayList(c - 1);
        m_App.delPlayList(c - 1);
    } else {
        m_App.delPlayList(c);
    }
}

void MenuActions::onFileAudioViewer()
{
    static const char* const kTypes[] = {"zeaa", "zeav", nullptr};
    char path[1024] = {};
    if (!m_OpenAudioViewer) return;
    if (m_App.host()->ChooseOpenFile(kOpenPanelTitle, kOpenPanelTitle, kTypes, path) == 1) m_OpenAudioViewer(path);
}

void MenuActions::onFileListIn()
{
    static const char* const kTypes[] = {"mvl", nullptr};
    char path[1024] = {};
    if (m_App.host()->ChooseOpenFile(kOpenPanelTitle, kOpenPanelTitle, kTypes, path) == 1) m_App.listOpen(path);
}

void MenuActions::onFileChangeAudio()
{
    // Has the size of the member, so the copy below fills it exactly. Choosing into a local buffer
    // keeps the earlier path when the panel is cancelled.
    char path[sizeof(m_ChangeAudioPath)] = {};
    if (!m_ProbeChangeAudio || !m_Threads) return;
    if (m_App.host()->ChooseOpenFile(kOpenPanelTitle, kOpenPanelTitle, nullptr, path) != 1) return;
    std::memcpy(m_ChangeAudioPath, path, sizeof(path));
    if (!m_ProbeChangeAudio(m_ChangeAudioPath)) {
        m_App.host()->ShowMessage(kAudioFileNotUsable, kOneButtonMessage);
        return;
    }
    // The thread is given only its id, so the path must already be in m_ChangeAudioPath at this
    // point.
    m_Threads->start(DlgThreadId::ChangeAudio);
}

void MenuActions::onOpPlay() { m_App.playToggle(); }

// The functions returned hold this object's address and must not be called after it is gone.
tagNewFileActions MenuActions::newFileActions()
{
    return {[this] { onFileOpen(); }, [this] { onFileClose(); }, [this] { onOptionNoUse(); }};
}

// Shared by both analysis outputs. maker takes no arguments, so the path has to be in m_AnaPath
// and the speed settings in the AppDelegate before it is called.
void MenuActions::chooseAnalysisFile(const char* name, const std::function<void()>& maker)
{
    char path[sizeof(m_AnaPath)] = {};
    // maker is tested first, so no save panel appears when nothing could use the answer.
    if (!maker || m_App.host()->ChooseSaveFile(name, path) != 1) return;
    std::memcpy(m_AnaPath, path, sizeof(path));
    // The speed settings are shared through the AppDelegate; without this reset a speed left over
    // from another output could carry into the analysis.
    m_App.m_EncodeSpeedChange = false;
    m_App.m_EncodeSpeedPitch = true;
    m_App.m_EncodeSpeed = 1.0;
    maker();
}

void MenuActions::onOutAudioAna() { chooseAnalysisFile(kAudioAnaFileName, m_MakeAudioAnaData); }

void MenuActions::onOutVideoAna() { chooseAnalysisFile(kVideoAnaFileName, m_MakeVideoAnaData); }

bool MenuActions::onOutClip()
{
    std::vector<uint32_t> frame;
    int32_t cx = 0;
    int32_t cy = 0;
    // A clip whose file has gone since it was added gives no frame: the
    // clipboard keeps what it held.
    if (!m_App.grabCurrentFrame(frame, cx, cy)) return false;
    // The picture must be finished before the copy, since the clipboard is given the contents of
    // frame as they are at that moment.
    FinishCurrentPicture(m_App, EditorState().m_Config, frame, cx, cy);
    m_App.host()->CopyImageToClipboard(frame.data(), cx, cy);
    return true;
}

// limit counts steps down from full load: 0 is the 100% item and 9 the 10% item. Values outside
// are brought to the nearest end.
void MenuActions::onOptionLoad(int32_t limit)
{
    EditorState().m_Config.m_LoadLimit = std::clamp(limit, 0, 9);
    // A running export's pacing takes it at its next slice.
    PublishEditorConfig();
}

void MenuActions::onOptionSeekPreview(int32_t mode)
{
    // The clamp has to come before the cast: -1 becomes 0 this way, while casting it first would
    // give 255 and end up as 3.
    EditorState().m_Config.m_SeekPreview = static_cast<uint8_t>(std::clamp(mode, 0, 3));
    PublishEditorConfig();
}

// Switches trimming and aspect off and then opens the trimming dialog. The earlier values are
// saved first, as nothing would be left to restore after the switches are cleared. With
// fromPreviewRectangle set, the saved values are left as they were.
void MenuActions::onOptionTrimming(bool fromPreviewRectangle)
{
    if (!fromPreviewRectangle) {
        m_App.m_BackupTrimmingUse = EditorState().m_Config.m_TrimmingUse != 0;
        m_App.m_BackupAspectUse = EditorState().m_Config.m_AspectUse != 0;
    }
    EditorState().m_Config.m_TrimmingUse = 0;
    EditorState().m_Config.m_AspectUse = 0;
    // Publishing comes before the readers are updated, so that other users of the settings and the
    // readers agree on trimming being off.
    PublishEditorConfig();
    // With trimming off this takes the crop off every open reader.
    m_App.applyCropToReaders();
    m_App.setControlWndText();
    // perform has already made sure that the dialog can start, but a direct call can come here
    // without any threads.
    if (m_Threads) m_Threads->start(DlgThreadId::Trimming);
}

// Clears the edit options and brings everything that shows them into line. The current frame is
// drawn only after the crop has been taken off the readers and the preview area reset; drawn
// earlier, it could still show the old crop.
void MenuActions::onOptionNoUse()
{
    ResetEditOptions(EditorState().m_Config);
    PublishEditorConfig();
    m_App.applyCropToReaders();
    m_App.host()->ResetPreviewTrimmingArea();
    m_App.dispCurFrame();
    m_App.setControlWndText();
}

void MenuActions::onHelpOnline()
{
    // A failure is reported on stderr only; the user gets no message.
    if (!m_App.host()->OpenUrl(kHelpOnlineUrl))
        std::fprintf(stderr, "ZEMCut: no program could open %s\n", kHelpOnlineUrl);
}

}  // namespace zemcut
