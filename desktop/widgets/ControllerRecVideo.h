/*
 * Builds the set of links through which the recording monitor reads and drives the rest of the
 * program. Settings are passed as addresses inside g_Screnvo, so both sides work on the same
 * variables, while recording state and statistics are copied afresh at each call. Actions go to
 * the controller, the recorder or the host.
 */
#pragma once
// The recording monitor's links to the controller: its settings variables,
// the recording's state and statistics, the recording calls and the
// message box. Used by the program and by the test harness, both of which
// link the capture windows beside the controller. Main thread.

#include <string>

#include "AppDelegate.h"
#include "RecVideoLinks.h"
#include "ScreenRec.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"
#include "winport.h"

namespace screnvo {

// The returned links hold references to `app` and `host`, so both must outlive each copy of them.
inline tagRecVideoLinks ControllerRecVideoLinks(AppDelegate& app, IScrenvoHost& host)
{
    // Starting from the defaults leaves a usable value in any link that is not set below.
    tagRecVideoLinks l = DefaultRecVideoLinks();
    l.recVideoMon = &g_Screnvo.Basic.RecVideoMon;
    l.recVideoF = &g_Screnvo.Basic.RecVideoF;
    l.recVideoX = &g_Screnvo.Basic.RecVideoX;
    l.recVideoY = &g_Screnvo.Basic.RecVideoY;
    l.recVideoW = &g_Screnvo.Basic.RecVideoW;
    l.recVideoH = &g_Screnvo.Basic.RecVideoH;
    l.deliveryVideoMon = &g_Screnvo.Basic.DeliveryVideoMon;
    l.switches = &g_Screnvo.RecSwitches;
    l.putFrame = DeliveryServer_PutFrame;
    l.saveConfig = [&app] { app.saveConfig(); };
    l.updateMenu = [&app] { app.updateMenu(); };
    l.recInfo = [&app] {
        RecVideoRecInfo info;
        const tagRecMode& mode = app.settings().m_RecMode;
        info.recording = app.isScreenRecording();
        info.displayno = mode.displayno;
        info.areaset = mode.areaset != 0;
        info.zemout = mode.zemout != 0;
        info.onlypreview = mode.onlypreview != 0;
        // Time, size and frame rate are asked for only during a recording; otherwise these fields
        // keep the initial values of RecVideoRecInfo.
        if (info.recording) {
            info.elapsedMs = uint32_t(app.recordingElapsedMs());
            info.fileSize = app.screenRec().fileSize();
            info.currentFrameRate = app.screenRec().statistics().current;
        }
        return info;
    };
    l.stats = [] {
        const tagScreenRecState* st = ScreenRec_LastState();
        // An empty result means there is no recording state at all, which differs from a state
        // whose counters are zero.
        if (!st) return std::optional<RecVideoStats>{};
        RecVideoStats s;
        s.frameRate = st->frameRate;
        s.dropped = st->droppedSlots.load();
        s.idleWaits = st->idleWaits.load();
        s.writtenSlots = st->writtenSlots.load();
        s.worst = st->worstFrameRate;
        s.best = st->bestFrameRate;
        s.average = st->averageFrameRate;
        return std::optional<RecVideoStats>(s);
    };
    l.screenRecStart = [&app] { app.screenRec_Start(); };
    l.screenRecEnd = [&app] { app.screenRec_End(); };
    l.startFlush = [] {
        // The flag goes up before the flush starts, so it is already set for whatever the flush
        // triggers.
        g_Screnvo.Controller.DataFlushing = true;
        ScreenRec_StartFlush();
    };
    l.messageBox = [&host](const std::string& text) { host.messageBox(text.c_str(), 1); };
    return l;
}

}  // namespace screnvo
