#!/usr/bin/env python3
"""Who Screnvo's ZEM server accepts, across a link of two network namespaces
the check makes: screnvo-harness serves in one, a peer on the link's subnet
is answered, and a peer routed from another subnet is refused: its logon
gets nothing and its sleep request neither answers nor runs the (stub)
sleep command. Needs root; exits 77 (skipped) when namespaces cannot be made.

    check_zem_netns.py SCRENVO_HARNESS
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "library", "remote", "tests", "tools"))
sys.path.insert(0, HERE)
from harness_run import Session  # noqa: E402
from netns_accept import peer, routed  # noqa: E402
from netns_link import Skip, run_on_link  # noqa: E402
from netns_search import sh  # noqa: E402
from peer_probe import expect  # noqa: E402

PORT = 55655

SLEEP = 0x310


def check(link, harness):
    other = "10.89.%d" % (os.getpid() % 250)
    if not sh("ip", "-n", link.b, "addr", "add", other + ".2/24", "dev", link.a[:-1] + "y"):
        raise Skip()
    root = tempfile.mkdtemp(prefix="zem_netns_")
    lib = os.path.join(root, "lib")
    home = os.path.join(root, "home")
    os.mkdir(lib)
    os.mkdir(home)
    stub = os.path.join(root, "suspend.sh")
    mark = os.path.join(root, "called")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\necho x >> '%s'\n" % mark)
    os.chmod(stub, 0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("ZEM_NET_LOOPBACK_ONLY", None)
    env.pop("ZEMPLAYER_SUSPEND_COMMAND", None)
    session = Session(harness, home, env, timeout_s=20, prefix=link.exec(link.a))
    try:
        session.send("store-set Linux/SuspendCommand " + stub)
        session.send("load")
        session.until("loaded")
        session.send("set WebServer_LibFolderPath " + lib)
        session.send("set ZEMServer_PortNo %d" % PORT)
        session.send("zem-start")
        _, ev = session.until("zem-start")
        expect(ev is not None and ev["ok"], "zem-start succeeds in the namespace: %r" % (ev,))
        expect(peer(link, link.addr_b, link.addr_a, PORT) == "answered", "a peer on the link's subnet is served")
        expect(routed(link, other + ".2", link.addr_a), "the second subnet is routed")
        expect(peer(link, other + ".2", link.addr_a, PORT) == "silent", "a peer from another subnet is refused")
        expect(peer(link, other + ".2", link.addr_a, PORT, SLEEP) == "silent",
               "the refused peer's sleep request is not answered")
        expect(not os.path.exists(mark), "the refused peer's sleep request runs nothing")
        session.send("zem-stop")
        session.until("zem-stop")
    finally:
        session.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_on_link("zem accept", lambda link: check(link, sys.argv[1])))
