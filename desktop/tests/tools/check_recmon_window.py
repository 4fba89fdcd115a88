#!/usr/bin/env python3
"""The recording monitor over the launched controller (offscreen): a first
start centres the window and clears the full-screen setting, and so do a
stored frame on no display and one of negative height; a stored frame
survives close and open unchanged (and the settings file); full screen is
stored and survives closing, so the next start returns to it; the status
menu's item closes the window; the context menu, its statistics text before
any recording and malformed verbs.

usage: check_recmon_window.py SCRENVO-HARNESS
"""
import os
import sys
import tempfile

from harness_run import check, finish, run_harness

HARNESS = sys.argv[1]


def states(events):
    return [e for e in events if e["ev"] == "monitor-state"]


def centred(s):
    """The window's outer frame in the middle of the primary screen."""
    x, y, w, h = s["outer"]
    sx, sy, sw, sh = s["screen"]
    return s["visible"] and abs(2 * x + w - (2 * sx + sw)) <= 1 and abs(2 * y + h - (2 * sy + sh)) <= 1


def main():
    home = tempfile.mkdtemp(prefix="recmon.")

    # A first start, full screen, close in full screen, the next start.
    script = ("launch; monitor-open; monitor-menu; monitor-title; monitor-click delivery; "
              "monitor-click fullscreen; monitor-state 100; monitor-click close; monitor-open; "
              "answer DlgMessage 1; monitor-click statistics; menu 230002; monitor-state; monitor-click bogus")
    status, events, err = run_harness(HARNESS, home, script)
    check(status == 2, f"an unknown action is a usage error ({status}: {err[-300:]})")
    st = states(events)
    # open, delivery, full screen, state, close, open, statistics, state
    check(len(st) == 8, f"every state printed: {events}")
    if len(st) == 8:
        first, full, closed, again, after_menu = st[0], st[3], st[4], st[5], st[7]
        x, y, w, h = first["window"]
        check(first["mon"] == 1 and first["full"] == 0 and centred(first), f"first start: {first}")
        check(first["title"] == "画面収録モニター (待機中)", f"idle title: {first['title']}")
        check(full["fullScreen"] and full["full"] == 1, f"full screen sets the setting: {full}")
        check(full["stored"][2:] == [w, h], f"the frame stored before full screen: {full}")
        check(full["delivery"] == 1, f"delivery switched on: {full}")
        check(not closed["visible"] and closed["mon"] == 0 and closed["full"] == 1,
              f"closing in full screen keeps the setting: {closed}")
        check(again["fullScreen"] and again["full"] == 1, f"the next start returns to full screen: {again}")
        check(not after_menu["visible"] and after_menu["mon"] == 0, f"the status menu closes it: {after_menu}")
    items = [e for e in events if e["ev"] == "monitor-item"]
    check([i["title"] for i in items] == ["フルスクリーン", "", "映像と音声を配信", "", "統計情報", "",
                                          "画面収録を開始...", "", "閉じる"], f"menu: {items}")
    dialogs = [e for e in events if e["ev"] == "dialog" and e["class"] == "DlgMessage"]
    check(len(dialogs) == 1 and dialogs[0]["text"] == "まだ統計情報はありません\n(まだ画面収録は行われていません)",
          f"statistics before any recording: {dialogs}")

    # Stored frames: unusable ones open centred with full screen off; a good
    # one round-trips through close, save and the next launch.
    for frame, full, good in (("100000 100000 640 480", 1, False), ("100 100 640 -5", 1, False),
                              ("40 60 500 300", 0, True)):
        fx, fy, fw, fh = frame.split()
        script = (f"store-set Basic_RecVideoX {fx}; store-set Basic_RecVideoY {fy}; "
                  f"store-set Basic_RecVideoW {fw}; store-set Basic_RecVideoH {fh}; "
                  f"store-set Basic_RecVideoF {full}; launch; monitor-open; monitor-close; save")
        status, events, err = run_harness(HARNESS, home, script)
        st = states(events)
        check(status == 0 and len(st) == 2, f"{frame}: runs ({status}: {err[-300:]})")
        if len(st) != 2:
            continue
        opened, closed = st
        if good:
            check(opened["full"] == 0 and closed["stored"] == [int(v) for v in frame.split()],
                  f"{frame}: round trip: {opened} {closed}")
        else:
            check(centred(opened) and opened["full"] == 0, f"{frame}: centred: {opened}")
            check(closed["full"] == 0, f"{frame}: full screen cleared: {closed}")
    status, events, err = run_harness(HARNESS, home, "launch; monitor-open; monitor-state")
    st = states(events)
    check(st and st[-1]["stored"] == [40, 60, 500, 300] and st[-1]["mon"] == 1,
          f"the saved frame opens again: {st}")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
