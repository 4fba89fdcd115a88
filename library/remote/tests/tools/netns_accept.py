#!/usr/bin/env python3
"""Who the library server accepts, across a link of its own: the server in
one namespace serves a peer on the link's subnet, and stays silent to a peer
whose address lies on another subnet (a second address at the far end,
routed to the server's side). Needs root; exits 77 (skipped) when namespaces
cannot be made.

    netns_accept.py SERVER_BINARY
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_link import NET_TOOLS, Skip, run_on_link  # noqa: E402
from lib_probe import Server  # noqa: E402
from netns_search import sh  # noqa: E402
from peer_probe import expect  # noqa: E402

# A peer at `bind` logs on to the server and, given a request code, sends
# that request (no payload) right after; prints whether the logon's answer
# (or the request's reply) came back.
PEER = r"""
import socket, struct, sys, time
sys.path.insert(0, sys.argv[4])
from peer_probe import header, logon_data, parse_header
bind, server, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
code = int(sys.argv[5]) if len(sys.argv) > 5 else 0
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((bind, 0))
me = s.getsockname()[1]
s.sendto(header(0, 0, 1, 1, me, 1 | 0x8000, 208) + logon_data(me, 4), (server, port))
if code:
    s.sendto(header(0, 0, 2, 2, me, code | 0x4000, 0), (server, port))
s.settimeout(0.2)
end = time.monotonic() + 3
answered = False
while time.monotonic() < end:
    try:
        d = s.recv(70000)
    except socket.timeout:
        continue
    h = parse_header(d)
    if h["word"] & 0x4000:
        s.sendto(header(h["to"], h["from"], 0, 0, me, 5, h["seq"]), (server, port))
    if h["type"] == (code + 1 if code else 2):
        answered = True
        break
print("answered" if answered else "silent", flush=True)
"""


ECHO = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 9999))
print("ready", flush=True)
s.settimeout(10)
try:
    d, a = s.recvfrom(100)
    s.sendto(d, a)
except socket.timeout:
    pass
"""

PING = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
s.settimeout(3)
s.sendto(b"x", (sys.argv[2], 9999))
try:
    print("echo" if s.recv(100) == b"x" else "other")
except socket.timeout:
    print("none")
"""


def routed(link, bind, server_addr):
    """Whether a datagram from `bind` reaches the server's side and back."""
    echo = subprocess.Popen([*link.exec(link.a), sys.executable, "-c", ECHO], stdout=subprocess.PIPE, text=True)
    try:
        if echo.stdout.readline().strip() != "ready":
            return False
        out = subprocess.run([*link.exec(link.b), sys.executable, "-c", PING, bind, server_addr], capture_output=True,
                             text=True, timeout=30)
        return out.stdout.strip() == "echo"
    finally:
        echo.kill()
        echo.wait(timeout=10)


def peer(link, bind, server_addr, port, code=0):
    out = subprocess.run([*link.exec(link.b), sys.executable, "-c", PEER, bind, server_addr, str(port),
                          NET_TOOLS, str(code)],
                         capture_output=True, text=True, timeout=30)
    return out.stdout.strip()


def check(link, binary):
    # A second subnet at the far end, routed over the link to the server.
    other = "10.88.%d" % (os.getpid() % 250)
    if not sh("ip", "-n", link.b, "addr", "add", other + ".2/24", "dev", link.a[:-1] + "y"):
        raise Skip()
    lib = tempfile.mkdtemp(prefix="zem_accept_")
    server = Server(binary, lib, prefix=link.exec(link.a), args=("--port", "55655"))
    try:
        expect(peer(link, link.addr_b, link.addr_a, 55655) == "answered", "a peer on the link's subnet is served")
        # The other subnet reaches the server's side (so silence is refusal).
        expect(routed(link, other + ".2", link.addr_a), "the second subnet is routed")
        expect(peer(link, other + ".2", link.addr_a, 55655) == "silent", "a peer from another subnet is refused")
    finally:
        server.close()
        shutil.rmtree(lib, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_on_link("accept", lambda link: check(link, sys.argv[1])))
