#!/usr/bin/env python3
"""The recording dialog on the status menu's recording path (run inside
scripts/xsession.sh: the display table has the session's display): OK
starts the recording with what the dialog was given, Cancel starts nothing
and leaves the settings, and the options dialog's OK reaches the
recording while its Cancel does not. The dialog verbs list the controls.

usage: check_recdlg.py SCRENVO-HARNESS
Exit 77 (skipped) without an X display.
"""
import os
import shutil
import sys
import tempfile

from harness_run import check, finish, run_harness

HARNESS = sys.argv[1]
REC = 230000  # "画面収録を開始..."


def events_of(events, name):
    return [e for e in events if e["ev"] == name]


def controls(events):
    """The last dump's controls by name."""
    out = {}
    for e in events:
        if e["ev"] == "dlg-control":
            out[e["name"]] = e
    return out


def fresh(root):
    """A home of its own per run: each starts from the default settings."""
    return tempfile.mkdtemp(dir=root)


def main():
    if not os.environ.get("DISPLAY"):
        print("skipped: no X display")
        sys.exit(77)
    root = tempfile.mkdtemp(prefix="screnvo-recdlg-")
    out = os.path.join(root, "take")

    # OK: the recording runs with the dialog's frame rate, quality and path;
    # the controller's settings then hold them (a second dialog shows them).
    script = (f"launch; recdlg-show 1; menu {REC}; dlg-dump; dlg-set m_PopupMode 0; dlg-set m_TextFPS 12.5; "
              f"dlg-set m_TextQuality 70; dlg-set outletCheckAudio 0; dlg-set m_CheckZEM 0; "
              f"dlg-set m_TextPath {out}.mp4; dlg-press onRec; wait recdlg; rec-run 1500; rec-state; rec-stop; "
              "dialog DlgCapture; dlg-dump; dlg-press onCancel; wait dialog-end")
    status, events, err = run_harness(HARNESS, fresh(root), script)
    check(status == 0, f"OK: the script runs ({status}: {err[-2000:]})")
    first = controls(events[:next((i for i, e in enumerate(events) if e["ev"] == "dlg-dump"), len(events))])
    check(first.get("m_PopupMode", {}).get("items", [""])[-1] == "指定ウインドウ",
          f"OK: the target list ends with the window item: {first.get('m_PopupMode')}")
    check(first.get("m_PopupZEM", {}).get("items") == ["ZEM-YV12", "ZEM-RGB", "ZEM-DCT", "ZEM-DCT+"],
          f"OK: the ZEM types: {first.get('m_PopupZEM')}")
    check(first.get("outletAudio", {}).get("items", [""])[0] == "規定の入力デバイス",
          f"OK: the default input first: {first.get('outletAudio')}")
    ends = events_of(events, "recdlg")
    check(ends and ends[0]["code"] == 1 and ends[0]["shown"], f"OK: the dialog ended with OK: {ends}")
    states = events_of(events, "rec-state")
    check(states and states[0]["recording"] and states[0]["path"].startswith(out),
          f"OK: the recording runs into the chosen path: {states}")
    after = controls(events)
    check(after.get("m_TextFPS", {}).get("text") == "12.50" and after.get("m_TextQuality", {}).get("text") == "70",
          f"OK: the settings hold the dialog's values: {after.get('m_TextFPS')} {after.get('m_TextQuality')}")

    # Cancel: nothing starts, the settings stay.
    script = (f"launch; recdlg-show 1; menu {REC}; dlg-set m_TextFPS 5; dlg-press onCancel; wait recdlg; "
              "rec-run 500; rec-state; dialog DlgCapture; dlg-dump; dlg-press onCancel; wait dialog-end")
    status, events, err = run_harness(HARNESS, fresh(root), script)
    ends = events_of(events, "recdlg")
    check(status == 0 and ends and ends[0]["code"] == 0, f"Cancel: the dialog ended with Cancel: {ends} {err[-2000:]}")
    states = events_of(events, "rec-state")
    check(states and not states[0]["recording"], f"Cancel: nothing records: {states}")
    check(controls(events).get("m_TextFPS", {}).get("text") == "30.00", "Cancel: the frame rate is the stored one")

    # The options dialog: OK reaches the recording dialog's record, Cancel
    # does not (the second options run is cancelled, so its width stays).
    script = (f"launch; recdlg-show 1; menu {REC}; dlg-set m_PopupMode 0; dlg-set outletCheckAudio 0; "
              f"dlg-set m_TextPath {out}2.mp4; dlg-press onSetupEx; dlg-set m_TextWidth 640; dlg-press onOk; "
              "dlg-press onSetupEx; dlg-set m_TextWidth 1024; dlg-press onCancel; "
              "dlg-press onRec; wait recdlg; rec-run 500; rec-stop; dialog DlgCaptureEx; dlg-dump; "
              "dlg-press onCancel; wait dialog-end")
    status, events, err = run_harness(HARNESS, fresh(root), script)
    check(status == 0, f"options: the script runs ({status}: {err[-2000:]})")
    width = controls(events).get("m_TextWidth", {}).get("text")
    check(width == "640", f"options: OK's width reached the record, Cancel's did not: {width}")

    shutil.rmtree(root, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
