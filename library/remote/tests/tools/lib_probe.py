#!/usr/bin/env python3
"""Library probe: speaks the remote library protocol byte by byte, as a peer
built to the protocol would, against a zem-library-server on loopback, and
checks the answers. One table of cases; every wait has a deadline.

    lib_probe.py SERVER_BINARY [CASE ...]
"""
import json
import os
import queue
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "net", "tests",
                                "tools"))
from peer_probe import FRAG, LOOPBACK, Endpoint, Probe, expect, header, parse_header, pattern  # noqa: E402

GETDIR, OPENREAD, OPENWRITE, READ, WRITE, CLOSE, STAT = 256, 258, 260, 262, 264, 270, 272
READAT, PREFETCH, REMOVE, RENAME, THUMBNAIL, READMULTI = 288, 304, 320, 368, 400, 416


def utf16(path):
    return path.encode("utf-16-le")


class Server:
    """A zem-library-server process sharing one folder."""

    def __init__(self, binary, library, prefix=(), args=(), file_size_limit=None, suspend=None):
        # A peer's sleep request never reaches the machine: the suspend
        # command is a stand-in (`suspend`, or /bin/true).
        env = dict(os.environ, ZEM_NET_LOOPBACK_ONLY="1", ZEMPLAYER_SUSPEND_COMMAND=suspend or "/bin/true")
        if prefix:
            env.pop("ZEM_NET_LOOPBACK_ONLY")

        def limit():
            if file_size_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        self.proc = subprocess.Popen([*prefix, binary, "--library", library, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env, preexec_fn=limit)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(x) for x in self.proc.stdout], daemon=True).start()
        ready = json.loads(lines.get(timeout=10))
        assert ready["event"] == "ready", ready
        self.port = ready["port"]

    close = Endpoint.close  # "quit", then the process ends


class Peer(Probe):
    """A probe peer logged on with 4 users that sends requests and gathers
    replies (acknowledging every datagram that asks for it)."""

    def __init__(self, server):
        super().__init__(server)
        self.logon(4)
        d = self.recv_until(lambda h: h["type"] == 2, 5)
        expect(d is not None, "the server answers the logon")
        self.ack(d)
        self.datagrams = []

    def request(self, code, payload=None, value=None, timeout=5.0):
        """(value, payload bytes or None) of the reply code + 1, or None."""
        if payload is not None:
            self.send_message(code, payload)
        else:
            self.send(code, value=value or 0, ack=True)
            self.msg += 1
        return self.reply(code + 1, timeout)

    def reply(self, code, timeout):
        self.datagrams = []
        end = time.monotonic() + timeout
        total, parts, got = None, {}, 0
        while time.monotonic() < end:
            d = self.recv(max(0.01, end - time.monotonic()))
            if d is None:
                continue
            h = parse_header(d)
            if h["word"] & 0x4000:
                self.ack(d)
            if h["type"] == 5:
                continue
            if h["type"] == code:
                self.datagrams.append(h)
                if not h["word"] & 0x8000:
                    return h["value"], None
                total, parts[0], got = h["value"], d[32:], len(d) - 32
            elif h["type"] == 4 and total is not None:
                self.datagrams.append(h)
                parts[h["value"] & 0xFFFF] = d[32:]
                got += len(d) - 32
            else:
                continue
            if total is not None and got >= total:
                return total, b"".join(parts[i] for i in sorted(parts))
        return None

    def open_read(self, path):
        r = self.request(OPENREAD, utf16(path))
        expect(r is not None and r[1] is None, "OPENREAD answers a value")
        return r[0]


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


# ---- cases -----------------------------------------------------------------

def case_listing_and_stat(peer, lib):
    v, data = peer.request(GETDIR, utf16("\\"))
    count = struct.unpack_from("<I", data)[0]
    names, at = [], 4
    for _ in range(count):
        n = struct.unpack_from("<I", data, at)[0]
        names.append(data[at + 4:at + 4 + n].decode("utf-16-le"))
        at += 4 + n + 12
    expect(sorted(names) == sorted(os.listdir(lib)), "GETDIR of \\ lists the library top: %r" % names)
    v, data = peer.request(STAT, utf16("\\big.bin"))
    expect(struct.unpack("<QI", data) == (1 << 20, 0), "STAT gives the size and flag 0")


def case_readat_fragments(peer, lib):
    h = peer.open_read("\\big.bin")
    expect(signed(h) >= 0, "the file opens")
    v, data = peer.request(READAT, struct.pack("<IQI", h, 0, 1 << 20), timeout=20)
    expect(data == open(os.path.join(lib, "big.bin"), "rb").read(), "READAT of 1 MB gives the file's bytes")
    expect(len(peer.datagrams) == 64, "1 MB arrives as 64 datagrams: %d" % len(peer.datagrams))
    for i, d in enumerate(peer.datagrams[1:], 1):
        expect(d["word"] == 0xC004 and d["value"] == i | 64 << 16, "continuation %d is 0xC004, i | 64 << 16" % i)
    peer.request(READ, struct.pack("<II", h, 100))  # from where the position was left: the end
    r = peer.request(READ, struct.pack("<II", h, 100))
    expect(r == (0, None), "READ at the end answers V 0")


def case_unknown_handle(peer, lib):
    expect(peer.request(READ, struct.pack("<II", 4000, 10), timeout=3) is None, "a handle never opened: no reply")


def case_write_once(peer, lib):
    r = peer.request(OPENWRITE, utf16("\\w.bin"))
    h = r[0]
    payload = struct.pack("<II", h, 5) + b"hello"
    seq = peer.send(WRITE, payload, msg=peer.msg)
    peer.send(WRITE, payload, msg=peer.msg, seq=seq)
    peer.msg += 1
    expect(peer.reply(WRITE + 1, 5) is not None, "the write is answered")
    peer.request(CLOSE, value=h)
    expect(open(os.path.join(lib, "w.bin"), "rb").read() == b"hello", "the same datagram twice is written once")


def case_evict_and_multi(peer, lib):
    handles = [peer.open_read("\\big.bin") for _ in range(17)]
    expect(peer.request(READ, struct.pack("<II", handles[0], 10), timeout=3) is None,
           "the 17th open evicts the least recently used")
    pieces = struct.pack("<QIQI", 0, 60, 1000, 60)
    v, data = peer.request(READMULTI, struct.pack("<II", handles[16], 100) + pieces)
    big = open(os.path.join(lib, "big.bin"), "rb").read()
    expect(data == big[:60] + big[1000:1040], "READMULTI reads only the total")


def case_rename_and_thumbnail(peer, lib):
    a, b = utf16("\\small.txt"), utf16("\\a much longer name.txt")
    r = peer.request(RENAME, struct.pack("<II", len(a), len(b)) + a + b)
    expect(r == (1, None) and os.path.exists(os.path.join(lib, "a much longer name.txt")),
           "RENAME with paths of different lengths renames")
    v, data = peer.request(THUMBNAIL, utf16("\\big.bin") + struct.pack("<IIi", 64, 48, -1))
    expect(data is not None and len(data) == v and struct.unpack_from("<I", data)[0] == 0,
           "THUMBNAIL with no length before the path gives a packed image")


def case_hardening(peer, lib):
    v, data = peer.request(STAT, utf16("\\..\\..\\etc\\passwd"))
    expect(struct.unpack("<QI", data) == (0, 0), "STAT outside: size 0, flag 0")
    for code, path in ((OPENREAD, "\\..\\x"), (OPENREAD, "x"), (OPENWRITE, "\\a\\..\\..\\x")):
        expect(signed(peer.request(code, utf16(path))[0]) == -1, "%s answers -1" % path)
    v, data = peer.request(GETDIR, utf16("\\sub\\..\\.."))
    expect(data == b"\0\0\0\0", "GETDIR outside: count 0")
    h = peer.open_read("\\kb.bin")
    v, data = peer.request(READAT, struct.pack("<IQI", h, 0, 0x7FFFFFFF))
    expect(len(data) == 1024, "READAT of 0x7FFFFFFF bytes of a 1 KB file answers 1 KB")


def case_file_size_limit(peer, lib):
    # The server runs with a 4096-byte file size limit (see LIMITS).
    h = peer.request(OPENWRITE, utf16("\\limited.bin"))[0]
    r = peer.request(WRITE, struct.pack("<II", h, 3000) + bytes(3000))
    expect(r == (0, None), "a write inside the limit answers 0: %r" % (r,))
    r = peer.request(WRITE, struct.pack("<II", h, 3000) + bytes(3000))
    expect(r is not None and signed(r[0]) == -1, "a write past the limit answers -1: %r" % (r,))
    expect(peer.request(CLOSE, value=h) is not None, "the server still answers")


def case_slots_by_path(peer, lib):
    w = peer.request(OPENWRITE, utf16("\\w.bin"))[0]
    r = peer.open_read("\\w.bin")
    expect(signed(r) >= 0, "a file open for writing opens for reading")
    expect(peer.request(WRITE, struct.pack("<II", w, 1) + b"x", timeout=3) is None,
           "OPENREAD closed the writer's slot")
    readers = [peer.open_read("\\kb.bin") for _ in range(2)]
    peer.request(OPENWRITE, utf16("\\kb.bin"))
    for h in readers:
        expect(peer.request(READ, struct.pack("<II", h, 10), timeout=3) is None, "OPENWRITE closed every slot")
    h = peer.open_read("\\small.txt")
    expect(peer.request(REMOVE, utf16("\\small.txt")) == (1, None), "REMOVE removes")
    expect(peer.request(READ, struct.pack("<II", h, 10), timeout=3) is None, "REMOVE closed the slot")


def case_prefetch_cancel(peer, lib):
    a, b = peer.open_read("\\big.bin"), peer.open_read("\\big.bin")
    queued = []
    for i in range(8):
        for h in (a, b):
            peer.send_message(PREFETCH, struct.pack("<IQI", h, i << 16, 1 << 16))
            peer.msg += 1
            queued.append((h, i << 16))
    peer.send_message(PREFETCH, struct.pack("<IQI", a, 0, 0))
    peer.msg += 1
    got = []
    while True:
        r = peer.reply(PREFETCH + 1, 3)
        if r is None:
            break
        got.append(struct.unpack_from("<IQ", r[1]))
    expect([g for g in got if g[0] == b] == [q for q in queued if q[0] == b],
           "the other handle's read-ahead all arrives, in order: %r" % got)
    expect(len([g for g in got if g[0] == a]) <= 8, "the cancelled handle's jobs are not served twice")


def case_logoff_drops(peer, lib):
    peer.send(3, value=0)
    expect(peer.request(STAT, utf16("\\big.bin"), timeout=3) is None, "after a logoff requests are dropped")


SLEEP = 784


def link_file(target):
    t = target.encode() + b"\0"
    return struct.pack("<I", 20) + b"ZEM Link File Ver 1\0" + struct.pack("<I", len(t)) + t


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(x.split()[1]) for x in f if x.startswith("VmRSS:"))


def answered_within(server, seconds):
    """A fresh peer logs on: seconds until the server's answer, or None."""
    p = Probe(server)
    start = time.monotonic()
    p.logon(4)
    d = p.recv_until(lambda h: h["type"] == 2, seconds)
    took = time.monotonic() - start
    if d is not None:
        p.ack(d)
    p.send(3)
    p.close()
    return took if d is not None else None


def deaf_logons(server, n, bind="127.0.0.1"):
    """n logons (4 users each, each with a receive port of its own where
    nobody listens) that never acknowledge the answer."""
    deaf = Probe(server, bind=bind)
    for i in range(n):
        deaf.logon(4, logon_port=30000 + i)
    return deaf


def case_deaf_logons(peer, lib):
    deaf = deaf_logons(peer.ep, 50)
    took = answered_within(peer.ep, 1.0)
    expect(took is not None, "50 logons that never acknowledge hold no fresh peer back")
    start = time.monotonic()
    expect(peer.request(STAT, utf16("\\big.bin"), timeout=1.0) is not None and time.monotonic() - start < 1.0,
           "and a logged-on peer is served within a second")
    deaf.close()


def case_abuse(peer, lib):
    """Hostile datagrams of every kind the server has met, then a
    well-behaved peer is served within a second and the RSS stayed bounded."""
    pid = peer.ep.proc.pid
    rss0 = rss_kb(pid)
    # Half messages: three addresses each announce 32 users, and every user
    # sends 250 of the 4096 fragments of a 64 MB message (393 MB in all).
    frag = bytes(FRAG)
    for a in (2, 3, 4):
        p = Probe(peer.ep, bind="127.0.0.%d" % a)
        p.logon(32)
        for user in range(32):
            p.send(300, frag, value=4096 * FRAG, from_user=user, msg=7)
            for i in range(1, 250):
                p.send(4, frag, value=i | 4096 << 16, from_user=user, msg=7)
                if i % 20 == 0:
                    p.sync()  # nothing lost in the socket's buffer
        p.close()
    # Deaf logons, and sleep requests straight after a logon never answered.
    deaf = deaf_logons(peer.ep, 50, bind="127.0.0.5")
    for _ in range(5):
        s = Probe(peer.ep, bind="127.0.0.6")
        s.logon(4)
        s.send(SLEEP, value=0, ack=True)
        expect(s.recv_until(lambda h: h["type"] == SLEEP + 1, 0.2) is None, "no sleep for an unconfirmed peer")
        s.close()
    # A blind sender: a logon, acknowledgements of every number a running
    # counter could have given the answer, and a sleep request; it never
    # reads what comes back.
    blind = Probe(peer.ep, bind="127.0.0.7")
    blind.logon(4)
    for seq in range(1, 21):
        blind.sock.sendto(header(0, 0, 0, 0, blind.port, 5, seq), (LOOPBACK, peer.ep.port))
    blind.send(SLEEP, value=0, ack=True)
    # One that reads and acknowledges its answer but has made no request yet.
    bare = Probe(peer.ep, bind="127.0.0.8")
    bare.logon(4)
    d = bare.recv_until(lambda h: h["type"] == 2, 5)
    expect(d is not None, "the server answers the logon")
    bare.ack(d)
    bare.sync()
    bare.send(SLEEP, value=0, ack=True)
    expect(bare.recv_until(lambda h: h["type"] == SLEEP + 1, 0.3) is None, "no sleep before a request and reply")
    blind.close()
    bare.close()
    expect(not os.path.exists(lib + ".slept"), "the sleep stand-in never ran")
    # Forged logons from eight addresses, 64 users each, fill every record
    # within every address's share; they never read their answers. A new
    # peer is answered within a second all the same.
    forged = []
    for a in range(10, 18):
        f = Probe(peer.ep, bind="127.0.0.%d" % a)
        f.logon(64, logon_port=41000 + a)
        forged.append(f)
    time.sleep(0.3)  # the server has taken them in (nothing comes back to tell)
    took = answered_within(peer.ep, 1.0)
    expect(took is not None, "a new peer is answered within a second beside eight addresses of forged logons")
    for f in forged:
        f.close()
    # A link file a browser uploaded, leading out of the library.
    h = peer.open_read("\\uploads\\notes.zelnk")
    r = peer.request(READ, struct.pack("<II", h, 4096)) if signed(h) >= 0 else None
    expect(r is None or r[1] is None or b"outside" not in r[1], "an uploaded link file is not followed")
    # Served within a second, new peers and old.
    took = answered_within(peer.ep, 1.0)
    expect(took is not None, "a fresh peer is answered within a second")
    start = time.monotonic()
    expect(peer.request(STAT, utf16("\\big.bin"), timeout=1.0) is not None and time.monotonic() - start < 1.0,
           "the logged-on peer is served within a second")
    grown = (rss_kb(pid) - rss0) // 1024
    # Under the address sanitizer freed buffers wait in its quarantine (256 MB
    # by default) before the memory is used again, so the bound there is
    # looser; the optimised build's run holds the real one.
    bound = 200 + (400 if "ASAN_OPTIONS" in os.environ else 0)
    expect(grown < bound, "RSS grew %d MB (half messages are bounded at 130 MB)" % grown)
    deaf.close()
    # The confirmed peer, with its requests answered, may put the machine to
    # sleep (the stand-in records it).
    peer.send(SLEEP, value=0, ack=True)
    expect(peer.recv_until(lambda h: h["type"] == SLEEP + 1, 2.0) is not None, "a confirmed peer's sleep is served")
    end = time.monotonic() + 5
    while not os.path.exists(lib + ".slept") and time.monotonic() < end:
        time.sleep(0.05)
    expect(os.path.exists(lib + ".slept"), "the sleep stand-in ran")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
# Cases whose server runs under a file size limit.
LIMITS = {"file_size_limit": 4096}
# Cases whose server has an upload folder strangers write into.
UPLOADS = {"abuse"}


def fill_library(lib):
    """The files the cases expect in the shared folder."""
    with open(os.path.join(lib, "big.bin"), "wb") as f:
        f.write(pattern(1 << 20, 13, 5))
    with open(os.path.join(lib, "kb.bin"), "wb") as f:
        f.write(pattern(1024))
    with open(os.path.join(lib, "small.txt"), "wb") as f:
        f.write(b"small")
    os.mkdir(os.path.join(lib, "sub"))
    os.mkdir(os.path.join(lib, "uploads"))
    with open(lib + ".secret", "w") as f:
        f.write("outside the library")
    with open(os.path.join(lib, "uploads", "notes.zelnk"), "wb") as f:
        f.write(link_file(lib + ".secret"))


def run(binary, name):
    lib = tempfile.mkdtemp(prefix="zem_lib_probe_")
    try:
        fill_library(lib)
        stub = lib + ".suspend"
        with open(stub, "w") as f:
            f.write("#!/bin/sh\necho x >> '%s.slept'\n" % lib)
        os.chmod(stub, 0o755)
        args = ("--writable", os.path.join(lib, "uploads")) if name in UPLOADS else ()
        server = Server(binary, lib, file_size_limit=LIMITS.get(name), suspend=stub, args=args)
        try:
            peer = Peer(server)
            CASES[name](peer, lib)
            peer.close()
        finally:
            server.close()
    finally:
        shutil.rmtree(lib, ignore_errors=True)
        for extra in (".secret", ".suspend", ".slept"):
            if os.path.exists(lib + extra):
                os.remove(lib + extra)


def main():
    binary, names = sys.argv[1], sys.argv[2:] or sorted(CASES)
    failed = 0
    for name in names:
        try:
            run(binary, name)
            print("ok", name)
        except AssertionError as e:
            failed += 1
            print("FAIL", name, e)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
