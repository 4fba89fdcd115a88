#!/usr/bin/env python3
"""Wake-on-LAN across a link of its own (two network namespaces the test
makes and removes, as the server search's test does): the packet sent to
255.255.255.255 port 9 from one end is captured at the other. Needs root;
exits 77 (skipped) when namespaces cannot be made.

    netns_wol.py SERVER_BINARY
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_link import run_on_link  # noqa: E402
from peer_probe import expect  # noqa: E402

LISTENER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("0.0.0.0", 9))
print("ready", flush=True)
s.settimeout(10)
try:
    print(s.recv(2000).hex(), flush=True)
except socket.timeout:
    print("timeout", flush=True)
"""


def check(link, binary):
    listener = subprocess.Popen([*link.exec(link.a), sys.executable, "-c", LISTENER], stdout=subprocess.PIPE, text=True)
    try:
        expect(listener.stdout.readline().strip() == "ready", "the listener runs")
        sent = subprocess.run([*link.exec(link.b), binary, "--wol", "255.255.255.255", "9", "001122334455"],
                              timeout=30).returncode
        expect(sent == 0, "the packet is sent")
        got = listener.stdout.readline().strip()
        expect(got == "ff" * 6 + "001122334455" * 16, "102 bytes: six 0xFF, sixteen copies: %s" % got)
    finally:
        listener.kill()
        listener.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(run_on_link("wol", lambda link: check(link, sys.argv[1])))
