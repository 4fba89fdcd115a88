#!/usr/bin/env python3
"""screnvo-harness and the settings file: a first launch writes the stored
forms of the defaults, a second launch reads back what the first had, the
expect verb's exit codes, and a save that cannot be written (a file-size
limit below the file's size) leaves the old file whole with one line on
stderr.

usage: check_settings.py SCRENVO-HARNESS
"""
import configparser
import os
import resource
import signal
import sys
import tempfile

from harness_run import check, failures, finish, run_harness

HARNESS = sys.argv[1]


def run(home, script, limit_bytes=None):
    def child():
        if limit_bytes is not None:
            # A write past the limit fails with EFBIG instead of killing.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))
    return run_harness(HARNESS, home, script, preexec_fn=child)


def dump(events):
    return {e["key"]: e["value"] for e in events if e.get("ev") == "setting"}


BUILT_IN_KEYS = [29, 46, 18, 19, 25, 28, 14, 13, 6, 7, 15, 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103,
                 111, 9, 17, 0, 8, 40, 35, 1, 2, 11]

with tempfile.TemporaryDirectory() as tmp:
    home = os.path.join(tmp, "EMPTY")
    conf = os.path.join(home, ".config", "Screnvo", "Screnvo.conf")
    rc, first_events, err = run(home, "load; dump-settings; save; quit")
    check(rc == 0, "first launch exits 0 (%d: %s)" % (rc, err))
    check(os.path.isfile(conf), "the first save writes " + conf)

    ini = configparser.RawConfigParser(interpolation=None)
    ini.optionxform = str
    ini.read(conf, encoding="utf-8")
    stored = dict(ini["General"]) if ini.has_section("General") else {}
    desktop = os.path.join(home, "Desktop")
    want = {
        "WebServer_PortNo": "8080", "ZEMServer_PortNo": "55655", "RecMode_Quality": "91",
        "RecMode_OutWidth": "855", "RecMode_OutHeight": "481", "RecMode_Path": desktop + "/Screnvo.mp4",
        "Mirror_Ratio": "6", "Mirror_V0": "2", "Effect_LColor": "2", "Effect_RColor": "7",
        "Effect_CColor": "5", "Effect_SColor": "3", "Basic_Mirror": "1", "Mirror_Pointer": "2",
        "WebServer_StartDlg": "2", "Shortcut_NormalNum": "30", "Shortcut_NormaExtlNum": "2",
    }
    for i in range(1, 8):
        want["Mirror_V%d" % i] = "1"
    for i in range(8):
        want.update({"Mirror_X%d" % i: "0", "Mirror_Y%d" % i: "0", "Mirror_W%d" % i: "128",
                     "Mirror_H%d" % i: "128"})
    for i, code in enumerate(BUILT_IN_KEYS):
        want.update({"Shortcut_NormalModeKey%d" % i: "768", "Shortcut_NormalKeyCode%d" % i: str(code),
                     "Shortcut_NormalEnable%d" % i: "1"})
    for key, value in want.items():
        check(stored.get(key) == value, "stored %s is %r, want %r" % (key, stored.get(key), value))
    check(float(stored.get("RecMode_FrameRate", "nan")) == 30.0,
          "stored RecMode_FrameRate %r" % stored.get("RecMode_FrameRate"))
    check("CacheDataAgressively" not in stored, "CacheDataAgressively is never written")
    # The keys of the settings record stay ungrouped; settings that only
    # the Linux program has go to the group Linux.
    check(ini.sections() in (["General"], ["General", "Linux"]), "every key ungrouped but Linux/: %s" % ini.sections())
    linux = dict(ini["Linux"]) if ini.has_section("Linux") else {}
    check(linux == {"WebServer_UploadLimitMB": "4096"}, "the Linux group holds the upload limit: %s" % linux)

    rc, second_events, err = run(home, "load; dump-settings; quit")
    first, second = dump(first_events), dump(second_events)
    check(rc == 0 and len(first) > 300, "second launch dumps the settings (%d keys)" % len(second))
    changed = sorted(k for k in set(first) | set(second) if first.get(k) != second.get(k))
    check(not changed, "a second launch reads what the first had: %s" % changed[:10])

    rc, events, _ = run(home, "store-set WebServer_PortNo 70000; load; expect WebServer_PortNo 8080; "
                              "expect RecMode_FrameRate 30.0; expect CacheDataAgressively 1")
    check(rc == 0 and all(e["ok"] for e in events if e["ev"] == "expect"), "expects that hold exit 0: %s" % events)
    rc, events, _ = run(home, "load; expect WebServer_PortNo 1; expect RecMode_Quality 90")
    results = [e["ok"] for e in events if e["ev"] == "expect"]
    check(rc == 1 and results == [False, True], "a failed expect exits 1 and the rest still run: %d %s" % (rc, results))
    rc, _, _ = run(home, "load; set WebServer_PortNo 9000; save")
    rc, events, _ = run(home, "load; expect WebServer_PortNo 9000; store-remove WebServer_PortNo; load; "
                              "expect WebServer_PortNo 8080")
    check(rc == 0, "set and save, then store-remove reads the default: %s" % events)
    rc, _, _ = run(home, "load; frobnicate")
    check(rc == 2, "an unknown verb is a usage error (%d)" % rc)

    # A save that cannot be written: the old file stays whole.
    with open(conf, "rb") as f:
        before = f.read()
    rc, events, err = run(home, "load; set RecMode_Path /films/new.mp4; save; quit", limit_bytes=len(before) // 2)
    with open(conf, "rb") as f:
        after = f.read()
    check(after == before, "the old file is whole after a failed save")
    saved = [e for e in events if e["ev"] == "saved"]
    check(saved and saved[0]["ok"] is False, "the save reports failure: %s" % saved)
    lines = [l for l in err.splitlines() if l.startswith("Screnvo:")]
    check(len(lines) == 1 and lines[0].startswith("Screnvo: settings not saved: " + conf + ": "),
          "one stderr line naming the file: %r" % err)

finish()
