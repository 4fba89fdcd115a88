#!/usr/bin/env python3
"""The server settings dialogs through screnvo-harness over a settings file
of the test's own: the ZEM server dialog's cut texts and port rule, the
delivery dialog's port and ratio as read back after a save, the address
lists' clear-all and Cancel, and the URL dialog's end.

usage: check_server_dialogs.py SCRENVO-HARNESS
"""
import sys
import tempfile

from harness_run import check, finish, run_harness


def expects(events):
    return {e["key"]: e for e in events if e.get("ev") == "expect"}


def main():
    harness = sys.argv[1]
    ascii40 = "n" * 40
    for port, want in (("70000", "55655"), ("0", "0"), ("x", "55655")):
        with tempfile.TemporaryDirectory() as home:
            script = ("launch; dialog DlgZEMSrvSetup; dlg-set outletName %s; dlg-set outletCommunity 配信サーバーの名前です。;"
                      " dlg-set outletPortNo %s; dlg-press OK; expect ZEMServer_Name %s;"
                      " expect ZEMServer_Community 配信サーバーの名前で; expect ZEMServer_PortNo %s" %
                      (ascii40, port, ascii40[:30], want))
            _, events, _ = run_harness(harness, home, script)
            got = expects(events)
            for key in ("ZEMServer_Name", "ZEMServer_Community", "ZEMServer_PortNo"):
                check(got.get(key, {}).get("ok"), "ZEM dialog, port %s: %s" % (port, got.get(key)))

    with tempfile.TemporaryDirectory() as home:
        script = ("launch; dialog DlgSetupServer; dlg-set outletPortNo 70000; dlg-set outletPicRatio 10;"
                  " dlg-set outletPollingMS 5; dlg-press OK; save; load; expect WebServer_PortNo 8080;"
                  " expect Server_PicRatio0 10; expect Server_Polling0 33")
        _, events, _ = run_harness(harness, home, script)
        got = expects(events)
        for key in ("WebServer_PortNo", "Server_PicRatio0", "Server_Polling0"):
            check(got.get(key, {}).get("ok"), "delivery dialog read back: %s" % got.get(key))

    with tempfile.TemporaryDirectory() as home:
        script = ("launch; set WebServer_AllowDenyMode 1; dialog DlgIPAllowSetup; dlg-set outletOpSel #2;"
                  " dlg-press Cancel; expect WebServer_AllowDenyMode 1; dialog DlgServerStart; dlg-press Cancel")
        _, events, _ = run_harness(harness, home, script)
        got = expects(events)
        check(got.get("WebServer_AllowDenyMode", {}).get("ok"), "Cancel keeps the mode: %s" % got)
        ends = [e for e in events if e.get("ev") == "dialog-end" and e.get("class") == "DlgServerStart"]
        check(len(ends) == 1 and ends[0]["code"] == 0 and ends[0]["check"] is False and ends[0]["url"] == "",
              "URL dialog cancelled: %s" % ends)
    finish()


if __name__ == "__main__":
    sys.exit(main())
