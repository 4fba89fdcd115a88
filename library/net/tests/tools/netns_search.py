#!/usr/bin/env python3
"""Server search across a link of its own: two network namespaces joined by
a veth pair (10.77.x.1 and 10.77.x.2), made and removed by this test, so the
broadcast never leaves them. Needs root; exits 77 (skipped) when namespaces
cannot be made.

    netns_search.py ENDPOINT_BINARY
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_probe import Endpoint, expect  # noqa: E402

SKIP = 77


def sh(*cmd):
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Link:
    """Namespaces <tag>a and <tag>b with a veth pair and broadcast routes."""

    def __init__(self):
        tag = "zemns%d" % os.getpid()
        self.a, self.b = tag + "a", tag + "b"
        self.subnet = "10.77.%d" % (os.getpid() % 250)
        self.addr_a, self.addr_b = self.subnet + ".1", self.subnet + ".2"
        ok = sh("ip", "netns", "add", self.a) and sh("ip", "netns", "add", self.b)
        ok = ok and sh("ip", "link", "add", tag + "x", "netns", self.a, "type", "veth", "peer", "name", tag + "y",
                       "netns", self.b)
        for ns, dev, addr in ((self.a, tag + "x", self.addr_a), (self.b, tag + "y", self.addr_b)):
            ok = ok and sh("ip", "-n", ns, "addr", "add", addr + "/24", "broadcast", self.subnet + ".255", "dev", dev)
            ok = ok and sh("ip", "-n", ns, "link", "set", dev, "up") and sh("ip", "-n", ns, "link", "set", "lo", "up")
            # 255.255.255.255 goes out on the link (no other route exists here).
            ok = ok and sh("ip", "-n", ns, "route", "add", "default", "dev", dev)
        self.ok = ok

    def exec(self, ns):
        return ("ip", "netns", "exec", ns)

    def close(self):
        sh("ip", "netns", "del", self.a)
        sh("ip", "netns", "del", self.b)


def search(binary, link, community):
    out = subprocess.run([*link.exec(link.b), binary, "net-search", "--port", "55655", "--community", community],
                         capture_output=True, text=True, timeout=30,
                         env={k: v for k, v in os.environ.items() if k != "ZEM_NET_LOOPBACK_ONLY"})
    lines = [json.loads(l) for l in out.stdout.splitlines() if l.strip()]
    found = [l for l in lines if l["event"] == "found"]
    expect(found, "the search reports: %s %s" % (out.stdout, out.stderr))
    return found[0]


def main():
    binary = sys.argv[1]
    if os.geteuid() != 0:
        print("skipped: needs root")
        return SKIP
    link = Link()
    try:
        if not link.ok:
            print("skipped: network namespaces are not available")
            return SKIP
        # A server at each end; the one at the search's own end must never be
        # listed. Server A also logs on to the broadcast address itself, and
        # must ignore its own logon coming back.
        a = Endpoint(binary, "--port", "55655", "--role", "C", "--community", "ZEMPlayer", "--logon",
                     "255.255.255.255:55655", prefix=link.exec(link.a), loopback_only=False)
        b = Endpoint(binary, "--port", "55655", "--role", "C", "--community", "ZEMPlayer",
                     prefix=link.exec(link.b), loopback_only=False)
        try:
            found = search(binary, link, "ZEMPlayer")
            expect(found["own"] == link.addr_b, "the search's own address: %s" % found)
            expect(found["addrs"] == [link.addr_a], "the other end, once: %s" % found)
            found = search(binary, link, "Other")
            expect(found["addrs"] == [], "another community finds nothing: %s" % found)
            evs = a.collect(0.3)
            own = [e for e in evs if e["event"] == 128 and e["port"] == 55655]
            expect(not own, "server A ignored its own broadcast logon: %s" % own)
            expect(any(e["event"] == 128 and e["addr"] == link.addr_b for e in evs), "A saw the search")
        finally:
            a.close()
            b.close()
    finally:
        link.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
