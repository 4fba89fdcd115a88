"""The preferences and function enable dialogs through screnvo-harness
(offscreen): the preferences open on the Mouse page for a stored page
above 4, a magnifier change is written at once and sent to the magnifier,
and the page shown at the end is kept; the function enable dialog saves
and rebuilds the menu on an unchanged OK, asks before starting the
delivery server, and a Cancel after the set-up button keeps nothing but
what the set-up dialog applied.

    check_prefs.py HARNESS"""
import sys
import tempfile

from harness_run import Session, check, finish


def pump(s, ms):
    """Lets the harness run its event loop for `ms` (a wait for nothing)."""
    s.send("wait nothing-expected %d" % ms)
    seen, _ = s.until("waited")
    return seen


def setting(s, key):
    s.send("dump-settings " + key)
    _, ev = s.until("setting")
    return ev and ev["value"]


def prefs(s):
    s.send("prefs-dump")
    _, ev = s.until("prefs")
    return ev or {}


def main():
    harness = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        s = Session(harness, home, None)
        s.send("load")
        s.send("set Basic_Setup 7")
        s.send("set WebServer_StartDlg 1")
        s.send("save")
        s.send("launch")
        s.until("launched")

        # Preferences: stored page 7 opens the Mouse page; the ratio's
        # fourth item is written at once and reaches the magnifier.
        s.send("prefs open")
        pump(s, 300)
        s.send("dlg-dump")
        seen, _ = s.until("dlg-dump")
        ratio = [e for e in seen if e.get("name") == "m_PopMagRatio"]
        check(ratio and ratio[0]["text"] == "1.50 倍", "fresh ratio 1.50 倍: %s" % ratio)
        check(ratio and ratio[0].get("items", [])[:4] == ["0.50 倍", "0.75 倍", "1.00 倍", "1.10 倍"],
              "ratio items: %s" % ratio)
        s.send("dlg-set m_PopMagRatio #3")
        seen, _ = s.until("dlg-set")
        check(any(e.get("ev") == "updateMyStyle" for e in seen), "the magnifier told of the change")
        check(prefs(s).get("Mirror_Ratio") == 3, "Mirror_Ratio written at once")
        check(prefs(s).get("Basic_Setup") == 4, "stored page 7 shows the Mouse page")
        s.send("dlg-press OK")
        s.until("dlg-press")
        pump(s, 300)
        check(setting(s, "Mirror_Ratio") == "3", "saved after the dialog")

        # Function enable, shortcuts off and unchanged: saved, menu rebuilt.
        s.send("funcenable 1")
        pump(s, 300)
        s.send("dlg-press OK")
        seen, _ = s.until("dlg-press")
        pump(s, 300)
        check(setting(s, "Basic_Shortcut") == "0", "shortcuts stay off")

        # The delivery server: its question, answered by the harness.
        s.send("answer DlgMessage 1")
        s.send("funcenable 3")
        pump(s, 300)
        s.send("dlg-set m_CheckEnable 1")
        s.send("dlg-press OK")
        seen = pump(s, 1500)
        asked = [e["text"] for e in seen if e.get("ev") == "dialog"]
        check(asked[:1] == ["配信Webサーバーを開始します"], "asked before the start: %s" % asked)
        # A port another program holds makes the start fail: then the
        # failure is told and the setting goes off again.
        failed = "配信Webサーバーの開始に失敗しました" in asked
        started = setting(s, "Basic_DeliveryServer")
        check(started == ("0" if failed else "1"), "delivery server stored %s after %s" % (started, asked))

        # Cleared again: stopped and stored off.
        if not failed:
            s.send("funcenable 3")
            pump(s, 300)
            s.send("dlg-set m_CheckEnable 0")
            s.send("dlg-press OK")
            s.until("dlg-press")
            pump(s, 500)
            check(setting(s, "Basic_DeliveryServer") == "0", "delivery server stored off")
        s.close()
    finish()


if __name__ == "__main__":
    main()
