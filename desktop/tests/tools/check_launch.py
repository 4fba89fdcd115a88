#!/usr/bin/env python3
"""screnvo-harness and the controller: launch and start-up steps in order,
the status menu's items and tags, the status item with every switch off,
and a menu switch that is stored by the quit sequence and read back by the
next launch.

usage: check_launch.py SCRENVO-HARNESS
"""
import socket
import sys
import tempfile

from harness_run import check, finish, run_harness

HARNESS = sys.argv[1]

STEPS = ["delegate", "mutexes", "osVersion", "hiDpiRatio", "initConfig", "initKeyMacro", "recMon",
         "loadAudioImage", "postStartup", "displays", "menu", "statusItem", "hotkeyHandler", "observers",
         "screenKeyboard", "recVideoWindow", "webCamera", "clipViewer", "toolBox"]
# The top level of the menu without displays: (title, tag), separators as "-".
TOP = ["-", ("キーボードマクロ", -1), "-", ("スクリプト", -1), "-", ("画面収録", -1), "-",
       ("環境設定...", 210000), "-", ("サウンド入力モニター...", 230001), ("ショートカット...", 210004),
       ("ZEMサーバー...", 250006), ("配信Webサーバー...", 250004), "-", ("ツールボックス", 250007), "-",
       ("拡大鏡", 210001), ("エフェクト", 210003), ("スクリーンキーボード", 210005), ("カメラ", 240000),
       ("画像クリップビューア", 250003), "-", ("バージョン情報...", 210006), "-", ("終了", 210007)]
SWITCHES_OFF = "; ".join(f"set Basic_{k} 0" for k in (
    "Shortcut", "Mirror", "Effect", "ScreenKey", "RecMon", "RecVideoMon", "WebCamera", "ClipViewer",
    "DeliveryServer", "ZEMServer", "ToolBox", "UseMouseButton", "ReverseWheel", "DisableAppNap"))


def top_level(events, start):
    items = []
    for e in events[start:]:
        if e["ev"] != "item":
            if items:
                break
            continue
        if e["depth"] == 0:
            items.append("-" if e["separator"] else (e["title"], e["tag"]))
    return items


def main():
    home = tempfile.mkdtemp(prefix="screnvo-launch-")
    env = {}
    status, events, err = run_harness(HARNESS, home, "load; " + SWITCHES_OFF + "; save", env)
    check(status == 0, "first run writes the switches off")

    script = "launch; menu-dump; status-item; menu 210005; menu-dump; terminate"
    status, events, err = run_harness(HARNESS, home, script, env)
    check(status == 0, "launch script runs (%d: %s)" % (status, err))
    steps = [e["name"] for e in events if e["ev"] == "step"]
    check(steps[:len(STEPS)] == STEPS, "launch and start-up steps in order: %s" % steps)
    check("startupDialog" not in steps, "no server question with the servers off")
    check("installHotkey" not in steps, "no hot keys with shortcuts off")
    first = [i for i, e in enumerate(events) if e["ev"] == "item"][0]
    check(top_level(events, first) == TOP, "menu top level: %s" % top_level(events, first))
    look = [e for e in events if e["ev"] == "status-item"]
    check(look and look[0]["length"] == 32 and look[0]["icon"] == "statusicon" and look[0]["title"] == "",
          "status item idle: %s" % look)
    chosen = [e for e in events if e["ev"] == "menu"]
    check(chosen and chosen[0]["chosen"], "screen keyboard item chosen")
    second = [i for i, e in enumerate(events) if e["ev"] == "item" and i > first and events[i - 1]["ev"] != "item"]
    keyboard = [e for e in events[second[0]:] if e["ev"] == "item" and e["tag"] == 210005] if second else []
    check(keyboard and keyboard[0]["checked"], "its check mark follows the setting")
    check(any(e["ev"] == "terminated" for e in events), "quit sequence ran")

    status, events, err = run_harness(HARNESS, home, "load; expect Basic_ScreenKey 1", env)
    check(status == 0, "the next launch reads the switch on")
    server_questions(home, env)
    finish()


def dialogs(events):
    return [(e["class"], e["text"], e["code"]) for e in events if e["ev"] == "dialog"]


def server_questions(home, env):
    """The servers the settings ask for at launch: the question answered
    with the second button leaves the ZEM server off and stores that; with
    the delivery server's question off its start is tried at once, and its
    failure (nothing serves yet) is shown and stored."""
    status, _, err = run_harness(HARNESS, home, "load; " + SWITCHES_OFF + "; set Basic_ZEMServer 1; "
                                 "set WebServer_UseStartDlg 1; save", env)
    check(status == 0, "servers stored on (%s)" % err)
    status, events, err = run_harness(HARNESS, home, "answer DlgMessage 0; launch; wait step:saveConfig 5000; "
                                      "expect Basic_ZEMServer 0", env)
    check(status == 0, "ZEM question run (%d: %s)" % (status, err))
    check(dialogs(events) == [("DlgMessage", "ZEMサーバーを開始します", 0)], "one question: %s" % dialogs(events))
    steps = [e["name"] for e in events if e["ev"] == "step"]
    check("startupDialog" in steps and "zemServerStart" not in steps, "not started: %s" % steps)
    status, events, err = run_harness(HARNESS, home, "load; expect Basic_ZEMServer 0", env)
    check(status == 0, "stored off")

    # The delivery server's port is held by another socket: its start fails.
    holder = socket.socket()
    holder.bind(("0.0.0.0", 0))
    holder.listen(1)
    status, _, err = run_harness(HARNESS, home, "load; set Basic_DeliveryServer 1; set WebServer_StartDlg 0; "
                                 "set WebServer_PortNo %d; save" % holder.getsockname()[1], env)
    check(status == 0, "delivery server stored on (%s)" % err)
    status, events, err = run_harness(HARNESS, home, "answer DlgMessage 1; launch; wait step:saveConfig 5000; "
                                      "expect Basic_DeliveryServer 0", env)
    holder.close()
    check(status == 0, "delivery run (%d: %s)" % (status, err))
    check(dialogs(events) == [("DlgMessage", "配信Webサーバーの開始に失敗しました", 1)],
          "no question, the failure shown: %s" % dialogs(events))
    status, events, err = run_harness(HARNESS, home, "load; expect Basic_DeliveryServer 0", env)
    check(status == 0, "stored off after the failure")


if __name__ == "__main__":
    main()
