#include "ScrenvoState.h"

#include <algorithm>
#include <cstring>

#include "ScreenKeyTable.h"

namespace screnvo {

tagScrenvoState g_Screnvo;

void ScrenvoStateInit()
{
    tagScrenvoState& s = g_Screnvo;
    // Every setting and the display catalog back to zero: the state before
    // the settings are read. The remote capture's parameters and the
    // controller with its two mutexes are left as they are.
    s.Basic = {};
    s.Mirror = {};
    s.Effect = {};
    s.Keyboard = {};
    s.ClipViewer = {};
    s.Equalizer = {};
    PublishEqualizer();
    PublishRecSwitches();
    s.RecTarget.Publish({});
    // The server record and the display catalog are large: cleared in
    // place rather than through a temporary on the stack.
    memset(&s.Server, 0, sizeof(s.Server));
    memset(&s.Displays, 0, sizeof(s.Displays));
    PublishDisplayTable();
    // The on-screen keyboard's key states and kana mode.
    ResetScreenKeyboardState();
    s.Controller.DataFlushing = false;
    s.Controller.MirrorToggleTime = 0;
    s.Controller.MirrorClipRequest = false;
    s.Controller.MirrorAreaLeft = -1;
    s.Controller.MirrorAreaTop = -1;
    // The hot-key tables empty, then the built-in table.
    memset(&s.Shortcut, 0, sizeof(s.Shortcut));
    initShortcut();
}

void PublishEqualizer()
{
    const tagEqualizerSettings& e = g_Screnvo.Equalizer;
    tagRecMonSettings v;
    v.sel = e.Sel;
    static_assert(sizeof v.db == sizeof e.DB);
    memcpy(v.db, e.DB, sizeof v.db);
    v.autoVol = e.AutoVol;
    v.stereo = e.Stereo;
    g_Screnvo.EqualizerPublished.Publish(v);
}

void PublishRecSwitches()
{
    const tagBasicSettings& b = g_Screnvo.Basic;
    tagRecSwitches& s = g_Screnvo.RecSwitches;
    s.recVideoMon = b.RecVideoMon != 0;
    s.deliveryVideoMon = b.DeliveryVideoMon != 0;
    s.webCamera = b.WebCamera != 0;
    s.deliveryWebCam = b.DeliveryWebCam != 0;
}

void PublishRecTarget(const tagRecMode& mode) { g_Screnvo.RecTarget.Publish({mode.displayno, mode.areaset != 0}); }

void PublishDisplayTable()
{
    tagDisplayTableCopy d;
    d.num = std::clamp(g_Screnvo.Displays.TableNum, 0, kDisplayMax);
    static_assert(sizeof d.table == sizeof g_Screnvo.Displays.Table);
    memcpy(d.table, g_Screnvo.Displays.Table, sizeof d.table);
    g_Screnvo.DisplayTablePublished.Publish(d);
}

void ScrenvoStateShutdown()
{
    // Nothing here owns a resource yet; the parts that attach threads,
    // windows or servers release them here, newest first.
}

}  // namespace screnvo
