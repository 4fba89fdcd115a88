#!/usr/bin/env python3
"""Custom resolutions through screnvo-harness on a real X server.

On Xorg's dummy driver (`scripts/xsession.sh --server dummy --displays 2`):
sizes added and applied on the Resolution page become RandR modes with the
timings of `cvt -r W H 60` on both displays (which share one list, having
no EDID), the status menu lists and switches to them, a mode taken away
with xrandr comes back at the next launch, and Default takes them away,
the one on screen too.

On Xvfb: apply stores the list, the row reads "Not Active" when the
server refused the mode (as Xvfb builds usually do) and "Active" when
xrandr lists it, and nothing but the settings folder changes under the
home folder and /etc.

Exits 77 when DISPLAY is neither.

usage: check_custom_modes.py SCRENVO-HARNESS
"""
import os
import re
import subprocess
import sys
import tempfile

from harness_run import LIMIT_S, Session, check, finish, run_harness

HARNESS = sys.argv[1]
SKIP = 77
ENV = {"SCRENVO_SCREEN": "", "QT_QPA_PLATFORM": "offscreen"}


def xrandr(*args):
    return subprocess.run(["xrandr", *args], capture_output=True, text=True, timeout=LIMIT_S, check=True).stdout


def output_modes():
    """Per connected output: its modes as (name, width, height, h timings,
    v timings, clock MHz, current)."""
    result = {}
    current = None
    mode = None
    for line in xrandr("--verbose").splitlines():
        m = re.match(r"^(\S+) (connected|disconnected)", line)
        if m:
            current = result.setdefault(m.group(1), []) if m.group(2) == "connected" else None
            continue
        if current is None:
            continue
        m = re.match(r"^  (\S+) \(0x[0-9a-f]+\) +([0-9.]+)MHz.*", line)
        if m:
            mode = {"name": m.group(1), "mhz": float(m.group(2)), "current": "*current" in line}
            current.append(mode)
            continue
        m = re.match(r"^\s+h: width\s+(\d+) start\s+(\d+) end\s+(\d+) total\s+(\d+)", line)
        if m and mode is not None:
            mode["h"] = tuple(int(g) for g in m.groups())
        m = re.match(r"^\s+v: height\s+(\d+) start\s+(\d+) end\s+(\d+) total\s+(\d+)", line)
        if m and mode is not None:
            mode["v"] = tuple(int(g) for g in m.groups())
    return result


def ours(modes):
    return [m for m in modes if m["name"].endswith("_screnvo")]


def cvt(w, h):
    """clock MHz, h and v timings of `cvt -r W H 60`."""
    out = subprocess.run(["cvt", "-r", str(w), str(h), "60"], capture_output=True, text=True, check=True).stdout
    f = re.search(r'Modeline "[^"]+"\s+(.*)', out).group(1).split()
    return float(f[0]), tuple(int(x) for x in f[1:5]), tuple(int(x) for x in f[5:9])


def rows(events):
    return [(e["resolution"], e["status"]) for e in events if e.get("ev") == "respage-row"]


def stored(events, display=0):
    got = [e["stored"] for e in events if e.get("ev") == "custom-modes" and e["display"] == display]
    return got[-1] if got else None


def dummy(home):
    # 1001 x 701 first: libxcvt takes 1000 for it, the mode keeps 1001.
    rc, ev, err = run_harness(HARNESS, home, "launch; respage add 1001 701; respage add 1000 700; "
                              "answer DlgMessage 1; respage apply; custom-modes; menu-dump", ENV)
    check(rc == 0, "apply run (exit %d: %s)" % (rc, err[-2000:]))
    questions = [e["text"] for e in ev if e.get("ev") == "dialog"]
    check(questions == ["DUMMY0の解像度設定を変更します\n\n(変更はすぐに有効になります)"], "one question: %s" % questions)
    after = rows(ev)[-2:]
    check(after == [("1001 x 701", "Active"), ("1000 x 700", "Active")], "rows after apply: %s" % after)
    check(stored(ev) == "1001x701,1000x700", "stored: %s" % stored(ev))
    modes = output_modes()
    for out in ("DUMMY0", "DUMMY1"):
        names = [m["name"] for m in ours(modes.get(out, []))]
        check(names == ["1001x701_screnvo", "1000x700_screnvo"], "%s has both modes: %s" % (out, names))
    by_name = {m["name"]: m for m in ours(modes.get("DUMMY0", []))}
    if "1000x700_screnvo" in by_name:
        m = by_name["1000x700_screnvo"]
        check((m["mhz"], m["h"], m["v"]) == cvt(1000, 700), "timings of cvt -r 1000 700 60: %s" % m)
    if "1001x701_screnvo" in by_name:
        m = by_name["1001x701_screnvo"]
        check(m["h"][0] == 1001 and m["v"][0] == 701, "1001 wide, not 1000: %s" % m)
    items = [e for e in ev if e.get("ev") == "item" and e["depth"] == 1 and e["title"] == "1000 x 700 60Hz"]
    check(bool(items), "the status menu lists 1000 x 700 60Hz")

    # Chosen from the menu: xrandr shows it current.
    if items:
        rc, ev, err = run_harness(HARNESS, home, "launch; menu %d" % items[0]["tag"], ENV)
        cur = [m["name"] for m in output_modes()["DUMMY0"] if m["current"]]
        check(cur == ["1000x700_screnvo"], "current mode after the menu: %s" % cur)
        xrandr("--output", "DUMMY0", "--mode", "1920x1080")

    # Taken away with xrandr: the next launch adds it again.
    for out in ("DUMMY0", "DUMMY1"):
        xrandr("--delmode", out, "1000x700_screnvo")
    xrandr("--rmmode", "1000x700_screnvo")
    check("1000x700_screnvo" not in [m["name"] for m in output_modes()["DUMMY0"]], "xrandr removed it")
    rc, ev, err = run_harness(HARNESS, home, "launch; custom-modes", ENV)
    for out in ("DUMMY0", "DUMMY1"):
        names = [m["name"] for m in ours(output_modes()[out])]
        check(sorted(names) == ["1000x700_screnvo", "1001x701_screnvo"], "%s after relaunch: %s" % (out, names))

    # Default: the modes go (the one shown first leaves the screen) and the
    # list is empty.
    xrandr("--output", "DUMMY0", "--mode", "1000x700_screnvo")
    rc, ev, err = run_harness(HARNESS, home, "launch; answer DlgMessage 1; respage default; custom-modes", ENV)
    check(rc == 0 and stored(ev) == "", "default emptied the list (exit %d): %s" % (rc, stored(ev)))
    left = {out: [m["name"] for m in ours(modes)] for out, modes in output_modes().items()}
    check(not any(left.values()), "no mode of ours left: %s" % left)
    cur = [m["name"] for m in output_modes()["DUMMY0"] if m["current"]]
    check(len(cur) == 1 and not cur[0].endswith("_screnvo"), "DUMMY0 shows another mode: %s" % cur)


def snapshot(roots):
    files = {}
    for root in roots:
        for folder, _, names in os.walk(root):
            for n in names:
                p = os.path.join(folder, n)
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                files[p] = (st.st_mtime_ns, st.st_size)
    return files


def xvfb(home):
    s = Session(HARNESS, home, dict(os.environ, **ENV))
    s.send("launch")
    s.until("launched")
    roots = [home, "/etc"]
    before = snapshot(roots)
    s.send("respage add 1000 700")
    s.until("respage")
    s.send("answer DlgMessage 1")
    s.send("respage apply")
    seen, _ = s.until("respage")
    s.send("custom-modes")
    seen2, _ = s.until("custom-modes")
    after = snapshot(roots)
    listed = [m["name"] for m in ours(output_modes().get("screen", []))]
    s.close()
    dialogs = [e["text"] for e in seen if e.get("ev") == "dialog"]
    check(len(dialogs) == 1, "only the question: %s" % dialogs)
    # Xvfb builds differ: some refuse new modes, others take them. The row
    # says what the server did.
    want = "Active" if listed == ["1000x700_screnvo"] else "Not Active"
    print("Xvfb %s the mode" % ("took" if want == "Active" else "refused"))
    check(rows(seen) == [("1000 x 700", want)], "row %s, xrandr lists %s" % (rows(seen), listed))
    check(stored(seen2) == "1000x700", "stored: %s" % stored(seen2))
    settings = os.path.join(home, ".config", "Screnvo") + os.sep
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    outside = [p for p in changed if not p.startswith(settings)]
    check(not outside, "files changed outside the settings folder: %s" % outside)
    check(os.path.join(home, ".config", "Screnvo", "Screnvo.conf") in changed, "the settings file was written")


def main():
    try:
        names = list(output_modes())
    except (OSError, subprocess.CalledProcessError):
        print("skipped: no X display with RandR")
        return SKIP
    home = tempfile.mkdtemp(prefix="screnvo-custom-")
    if any(n.startswith("DUMMY") for n in names) and len(names) >= 2:
        dummy(home)
    elif names == ["screen"]:
        xvfb(home)
    else:
        print("skipped: neither a dummy session with two displays nor Xvfb: %s" % names)
        return SKIP
    return finish()


if __name__ == "__main__":
    sys.exit(main())
