#include "CommandThread.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "EditCmdItem.h"
#include "EditCommandTargets.h"
#include "EditorHost.h"
#include "EditorState.h"
#include "Que.h"
#include "winport.h"

namespace zemcut {

const char* const kDropWhileBusyText = "処理の実行中です\n\n中止してドロップ処理を行いますか？";

namespace {

// A yes/no question: two buttons of the "はい" / "いいえ" type.
constexpr uint32_t kYesNoFlags = 18;

// The largest time-out CQue takes: the thread waits for the next record
// for as long as it takes.
constexpr int32_t kWaitForever = 0x7fffffff;

// The data of a record, owned by the one who took it. Only two commands
// carry data; any other code carries NULL.
struct tagEditCmdData {
    std::unique_ptr<char[]> path;
    std::unique_ptr<int32_t[]> xy;
};

tagEditCmdData TakeData(int32_t cmd, void* data)
{
    tagEditCmdData d;
    if (cmd == kEditCmdDrop) d.path.reset(static_cast<char*>(data));
    if (cmd == kEditCmdTelopArea) d.xy.reset(static_cast<int32_t*>(data));
    return d;
}

void DecrementNotBelowZero(std::atomic<int32_t>& n)
{
    int32_t v = n.load();
    while (v > 0 && !n.compare_exchange_weak(v, v - 1)) {
    }
}

// Only a lower-case "mvl" ending makes a movie list here: a dropped
// "clip.MVL" opens as a movie, as it always has.
bool EndsInLowerMvl(const char* path, size_t length)
{
    return length >= 3 && std::memcmp(path + length - 3, "mvl", 3) == 0;
}

void Drop(IEditCommandTarget& t, std::unique_ptr<char[]> path)
{
    if (!path) return;
    const size_t length = strnlen(path.get(), kEditCmdPathBytes);
    if (length == kEditCmdPathBytes) {
        std::fprintf(stderr, "ZEMCut: a dropped path without its end was ignored\n");
        return;
    }
    if (t.m_InOperation) {
        IEditorHost* host = t.host();
        if (!host || host->ShowMessage(kDropWhileBusyText, kYesNoFlags) != 1) return;
        t.m_StopReq = true;
        if (!t.m_InOperation.WaitClear(t.m_OperationStopLimit)) {
            std::fprintf(stderr, "ZEMCut: the operation did not stop; the dropped file was not opened\n");
            return;
        }
    }
    // The drop and wheel switches are the preview menu's (main thread):
    // taken from the published settings as each gesture is handled, they are
    // the ones the user had set when making it.
    if (EndsInLowerMvl(path.get(), length))
        t.listOpen(path.get());
    else if (EditorState().m_PublishedConfig.Get()->m_DropAdd)
        t.fileAdd(path.get());
    else
        t.fileOpen(path.get());
}

void PostWindowBlock(IEditCommandTarget& t, void (IEditCommandTarget::*block)())
{
    IEditorHost* host = t.host();
    if (!host) return;
    IEditCommandTarget* target = &t;
    host->PostToMain([target, block] { (target->*block)(); });
}

}  // namespace

void PostEditCmd(int32_t cmd, int32_t arg, void* data)
{
    auto* item = new tagEditCmdItem;
    item->cmd = cmd;
    item->arg = arg;
    item->data = data;
    EditorState().m_CmdQue->SetContent(item);
}

bool PostWheelEditCmd(IEditCommandTarget& target, double deltaY)
{
    if (target.editListCount() <= 0 || target.m_PlayStat != 3) return false;
    if (target.m_GotoCmdWaitNum >= kMaxWaitingWheelSteps) return false;
    const double steps = deltaY * 120.0;
    // NaN and deltas beyond what an int holds are no wheel a person turns.
    if (!(steps > -2147483648.0 && steps < 2147483648.0)) return false;
    const auto arg = static_cast<int32_t>(steps);
    if (arg == 0) return false;
    ++target.m_GotoCmdWaitNum;
    PostEditCmd(kEditCmdWheel, arg);
    return true;
}

void ExecuteEditCmd(IEditCommandTarget& t, tagEditCmdItem* item)
{
    const int32_t cmd = item->cmd;
    const int32_t arg = item->arg;
    tagEditCmdData data = TakeData(cmd, item->data);
    delete item;

    t.commandTaken(cmd, arg);
    IControlBarModel* bar = t.controlBar();
    switch (cmd) {
    case kEditCmdPlayToggle:
        if (t.m_PlayStat == 1)
            t.playStop(false);
        else
            t.playStart(false);
        break;
    case kEditCmdSeekStartMark: {
        const double mark = bar ? bar->getMark(0) : -1.0;
        t.exeSeek(mark >= 0 ? mark : 0.0, false);
        break;
    }
    case kEditCmdSliderGrab:
        if (!bar) break;
        if (t.m_PlayStat == 1) {
            t.playStop(false);
            t.m_PlayStat = 2;
        }
        t.exeSeek(bar->getSeekPos(), false);
        t.dispCurFrame();
        break;
    case kEditCmdSliderRelease:
        if (!bar) break;
        t.exeSeek(bar->getSeekPos(), false);
        if (t.m_PlayStat == 2) {
            t.playStart(false);
            t.m_PlayStat = 1;
        }
        t.dispCurFrame();
        break;
    case kEditCmdVolume:
        if (bar) t.setSoundVolume(bar->getMute() ? 0.0 : bar->getVolume());
        break;
    case kEditCmdMuteToggle:
        if (!bar) break;
        if (bar->getMute()) {
            bar->setMute(0);
            t.setSoundVolume(bar->getVolume());
        } else {
            bar->setMute(1);
            t.setSoundVolume(0.0);
        }
        break;
    case kEditCmdBeforeLine: t.goto_BeforeLine(); break;
    case kEditCmdNextLine: t.goto_NextLine(); break;
    case kEditCmdStartMark:
    case kEditCmdEndMark: {
        if (!bar) break;
        const int32_t which = cmd == kEditCmdStartMark ? 0 : 1;
        bar->setMark(which, bar->getMark(which) >= 0 ? -1.0 : bar->getCurPos());
        break;
    }
    case kEditCmdSimpleOn: PostWindowBlock(t, &IEditCommandTarget::enterSimpleDisplay); break;
    case kEditCmdSimpleOff: PostWindowBlock(t, &IEditCommandTarget::leaveSimpleDisplay); break;
    case kEditCmdFullScreenOn: PostWindowBlock(t, &IEditCommandTarget::fullScreen); break;
    case kEditCmdFullScreenOff: PostWindowBlock(t, &IEditCommandTarget::toggleFullScreenKeepingLevel); break;
    case kEditCmdRedrawBar: PostWindowBlock(t, &IEditCommandTarget::redrawControlBar); break;
    case kEditCmdDrop: Drop(t, std::move(data.path)); break;
    case kEditCmdTelopArea:
        if (!data.xy) break;
        t.setM_TelopAreaX(data.xy[0]);
        t.setM_TelopAreaY(data.xy[1]);
        t.dispCurFrame();
        break;
    case kEditCmdWheel:
        if (EditorState().m_PublishedConfig.Get()->m_WheelSec) {
            if (arg < 0)
                t.goto_Next1Sec();
            else
                t.goto_Before1Sec();
        } else {
            if (arg < 0)
                t.goto_NextFrame();
            else
                t.goto_BeforeFrame();
        }
        DecrementNotBelowZero(t.m_GotoCmdWaitNum);
        break;
    default: break;  // unknown codes are dropped without a word
    }
}

int32_t CommandThreadProc(CQue* queue, IEditCommandTarget& target)
{
    for (;;) {
        auto* item = static_cast<tagEditCmdItem*>(queue->GetContent(kWaitForever));
        if (!item) return 0;
        ExecuteEditCmd(target, item);
    }
}

int DiscardEditCmds(CQue* queue)
{
    int n = 0;
    while (queue->GetContentNum() > 0) {
        auto* item = static_cast<tagEditCmdItem*>(queue->GetContent(0));
        if (!item) continue;
        TakeData(item->cmd, item->data);
        delete item;
        ++n;
    }
    return n;
}

}  // namespace zemcut
