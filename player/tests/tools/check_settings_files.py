#!/usr/bin/env python3
"""Checks the settings files the player core writes, byte for byte, through
zemplayer-harness: a first launch's 'load; save' into an empty home folder,
a config whose resume second is read back, and the command queue verbs.

usage: check_settings_files.py PATH-TO-zemplayer-harness
"""
import os
import struct
import sys
import tempfile

from harness_run import check, failures, run_harness

HARNESS = sys.argv[1]


def run(home, script):
    return run_harness(HARNESS, home, script)[0]


def first(events, name):
    for e in events:
        if e.get("event") == name:
            return e
    check(False, "no %s event in %r" % (name, events))
    return {}


with tempfile.TemporaryDirectory() as home:
    events = run(home, "load; save; quit")
    load = first(events, "load")
    check(load.get("config") == -1 and load.get("net") == 0 and load.get("servers") == 0,
          "an empty home has no settings files: %r" % load)
    save = first(events, "save")
    check(save.get("config") == 0 and save.get("net") == 1, "save results %r" % save)
    check(events[-1].get("event") == "quit", "quit is the last event")

    config_path = os.path.join(home, ".ZEMPlayer_Config.dat")
    net_path = os.path.join(home, ".ZEMPlayer_NetConfig.dat")
    config = open(config_path, "rb").read()
    net = open(net_path, "rb").read()
    check(len(config) == 3552, "config file is %d bytes" % len(config))
    check(len(net) == 672, "net file is %d bytes" % len(net))

    u32 = lambda b, off: struct.unpack_from("<I", b, off)[0]
    expected = [
        ("m_SpeedIndex", u32(config, 0xC38), 3),
        ("m_ControlOn", u32(config, 0xC54), 1),
        ("reserved 0xC58", u32(config, 0xC58), 1),
        ("m_WebAudio", config[0xC6D], 0x81),
        ("m_WebPort", struct.unpack_from("<H", config, 0xC6E)[0], 8080),
        ("reserved 0xC9C", u32(config, 0xC9C), 90),
        ("m_SeekPreviewLocal", config[0xCB8], 4),
        ("m_SeekPreviewNet", config[0xCB9], 4),
        ("reserved 0xCBC", u32(config, 0xCBC), 1),
        ("m_EqualizerName", config[0xCF0:0xCF5], b"Flat\0"),
        ("m_Volume", struct.unpack_from("<d", config, 0xDD0)[0], 1.0),
        ("m_Magic", u32(config, 0xDDC), 0x12345678),
        ("m_Port", u32(net, 0x000), 55655),
        ("m_Community", net[0x220:0x22A], b"ZEMPlayer\0"),
    ]
    for name, got, want in expected:
        check(got == want, "%s is %r, expected %r" % (name, got, want))
    frame = struct.unpack_from("<4i", config, 0xC28)
    check(frame[2:] == (800, 600), "window frame size %r" % (frame,))
    check(net[0x260] != 0 and net[0x260 + 63] == 0, "m_MyName is set and ends within its 64 bytes")

    # The resume second at 0xC5C (a double on a 4-byte boundary).
    changed = bytearray(config)
    struct.pack_into("<d", changed, 0xC5C, 83.5)
    open(config_path, "wb").write(bytes(changed))
    load = first(run(home, "load; quit"), "load")
    check(load.get("config") == 0, "a whole config loads with 0: %r" % load)
    check(load.get("fields", {}).get("resume_sec") == 83.5, "resume_sec read as %r" % load.get("fields"))
    check(load.get("webdata") == 11, "all 11 web files load from the resources: %r" % load.get("webdata"))

with tempfile.TemporaryDirectory() as home:
    # Commands queue before the thread starts; quit frees what never ran.
    events = run(home, "load; post CMD_OPEN %s/missing.zem; post 403; post 803; dump-queue; quit" % home)
    queue = first(events, "queue")
    check([i["code"] for i in queue.get("items", [])] == [400, 403, 803], "queued %r" % queue)
    check(not any(e.get("event") == "call" for e in events), "nothing ran before the thread started")

    # The thread runs them at the first sync: a missing file fails to open,
    # its message shows and the play behind it is dropped.
    events = run(home, "load; post CMD_OPEN %s/missing.zem; post CMD_PLAY_OPENED; sync; quit" % home)
    calls = [(e["target"], e["method"], e["args"]) for e in events if e.get("event") == "call"]
    boxes = [c for c in calls if c[1] == "ShowMessageBox"]
    check(len(boxes) == 1 and boxes[0][2].startswith("ファイルを開けませんでした"), "message %r" % boxes)
    check(not any(c[1] == "play" for c in calls), "the play behind a failed open never runs")
    check(first(events, "sync").get("ok") is True, "the sync is answered")

    events = run(home, "load; post CMD_SPEED_UP; post CMD_SPEED_UP; sync; save; quit")
    speeds = [c[2] for c in [(e["target"], e["method"], e["args"]) for e in events if e.get("event") == "call"]
              if c[0] == "control" and c[1] == "SetSpeedVal"]
    check(speeds == ["1.25", "1.5"], "speeds %r" % speeds)
    config = open(os.path.join(home, ".ZEMPlayer_Config.dat"), "rb").read()
    check(struct.unpack_from("<i", config, 0xC38)[0] == 5, "the speed index is saved")

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("settings files and harness verbs: all checks passed")
