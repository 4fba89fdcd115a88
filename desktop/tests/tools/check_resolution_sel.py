#!/usr/bin/env python3
"""The display-mode picker on a real X server (Xorg's dummy driver): its
display pop-up lists the catalog's names and its mode pop-up the first
display's modes in the catalog's order, as the harness's `displays` gives
them; OK gives the chosen indexes.

Run inside `scripts/xsession.sh --server dummy`; exits 77 when DISPLAY is
not such a session.

usage: check_resolution_sel.py SCRENVO-HARNESS
"""
import subprocess
import sys
import tempfile

from harness_run import Session, check, finish

SKIP = 77


def main():
    harness = sys.argv[1]
    try:
        names = subprocess.run(["xrandr"], capture_output=True, text=True, timeout=10, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        print("skipped: no X display with RandR")
        return SKIP
    if "DUMMY0" not in names:
        print("skipped: not a dummy session")
        return SKIP
    with tempfile.TemporaryDirectory() as home:
        s = Session(harness, home, None)
        s.send("launch")
        s.send("displays")
        _, catalog = s.until("displays")
        check(catalog is not None and catalog["catalog"], "a catalog: %s" % catalog)
        s.send("dialog DlgResolutionSel")
        s.send("dlg-dump")
        s.send("dlg-set outletPopResolution #1")
        s.send("dlg-press OK")
        seen, end = s.until("dialog-end")
        popups = {e["name"]: e for e in seen if e.get("ev") == "dlg-control" and e["kind"] == "popup"}
        monitors = popups.get("outletPopMonitor", {}).get("items")
        modes = popups.get("outletPopResolution", {}).get("items")
        check(monitors == [d["name"] for d in catalog["catalog"]], "display names: %s" % monitors)
        want = [m["text"] for m in catalog["catalog"][0]["modes"]]
        check(len(want) > 1 and modes == want, "DUMMY0's modes in catalog order: %s / %s" % (modes, want))
        check(end is not None and end["monitor"] == 0 and end["resolution"] == 1, "OK gives 0, 1: %s" % end)
        s.close()
    finish()


if __name__ == "__main__":
    sys.exit(main())
