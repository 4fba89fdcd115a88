#!/usr/bin/env python3
"""UDP peer probe: speaks the peer protocol byte by byte against a
zem-peer-endpoint on loopback and checks what the endpoint accepts, answers,
delivers and refuses. One table of cases; every wait has a deadline.

    peer_probe.py ENDPOINT_BINARY [CASE ...]
"""
import json
import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import time

MAGIC = b"2VRQ"
FRAG = 16384
LOOPBACK = "127.0.0.1"
COMMUNITY = b"ZEMPlayer"


def fnv1a(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def pattern(n, mul=7, add=1):
    return bytes(((i * mul + add) & 0xFF) for i in range(n))


def header(from_user, to_user, msg_no, seq, port, word, value, zero=0, magic=MAGIC):
    return magic + struct.pack("<IIIIHHII", from_user, to_user, msg_no, seq, port, word, value, zero)


def parse_header(d):
    f, t, m, s, port, word, value, zero = struct.unpack_from("<IIIIHHII", d, 4)
    return {"magic": d[:4], "from": f, "to": t, "msg": m, "seq": s, "port": port, "word": word,
            "type": word & 0xFFF, "value": value, "zero": zero, "len": len(d)}


def logon_data(port, users=4, community=COMMUNITY, name=b"probe", role=b"", override=0, kind=0, status=0,
               further=None, entry=b""):
    further = users - 1 if further is None else further
    d = struct.pack("<HHHHIII", kind, status, 0, port, 0, override, further) + bytes(28)
    for text, size in ((community, 32), (name, 32), (entry, 32), (role, 64)):
        d += text[:size].ljust(size, b"\0")
    assert len(d) == 208
    return d


class Endpoint:
    """A zem-peer-endpoint process; its JSON events arrive on a queue."""

    def __init__(self, binary, *args, prefix=(), loopback_only=True):
        env = dict(os.environ)
        # A sanitizer build keeps freed memory aside (256 MB by default),
        # which the resident-size bounds below would count as held: keep
        # that aside small. Other builds ignore the setting.
        env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "quarantine_size_mb=8") if o)
        if loopback_only:
            env["ZEM_NET_LOOPBACK_ONLY"] = "1"
        else:
            env.pop("ZEM_NET_LOOPBACK_ONLY", None)
        self.proc = subprocess.Popen([*prefix, binary, "peer-endpoint", *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.wait(lambda e: e["event"] in ("ready", "error"), 10)
        assert ready and ready["event"] == "ready", ready
        self.port = ready["port"]
        self.send_port = ready["sendPort"]

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))

    def wait(self, pred, timeout):
        """First event matching pred within timeout (others are dropped)."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                e = self.events.get(timeout=left)
            except queue.Empty:
                return None
            if pred(e):
                return e

    def collect(self, seconds):
        out, end = [], time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return out
            try:
                out.append(self.events.get(timeout=left))
            except queue.Empty:
                return out

    def verb(self, line, reply, timeout=30):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.wait(lambda e: e["event"] == reply, timeout)

    def peers(self):
        return self.verb("peers", "peers")["count"]

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()


class Probe:
    """One probe peer: a UDP socket that logs on and talks to the endpoint."""

    def __init__(self, ep, bind=LOOPBACK):
        self.ep = ep
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.sock.bind((bind, 0))
        self.port = self.sock.getsockname()[1]
        self.seq = 1000
        self.msg = 1

    def next_seq(self):
        self.seq += 1
        return self.seq

    def send_raw(self, data):
        self.sock.sendto(data, (LOOPBACK, self.ep.port))

    def send(self, type_, payload=None, value=None, from_user=0, to_user=0, ack=False, port=None, msg=None, seq=None,
             word_extra=0):
        word = type_ | (0x4000 if ack else 0) | word_extra
        if payload is not None:
            word |= 0x8000
            value = len(payload) if value is None else value
        value = value or 0
        seq = self.next_seq() if seq is None else seq
        msg = self.msg if msg is None else msg
        self.send_raw(header(from_user, to_user, msg, seq, self.port if port is None else port, word, value) +
                      (payload or b""))
        return seq

    def logon(self, users=4, **kw):
        data = logon_data(kw.pop("logon_port", self.port), users, **kw)
        return self.send(1, data, value=len(data))

    def recv(self, timeout=1.0):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recvfrom(70000)[0]
        except socket.timeout:
            return None

    def recv_until(self, pred, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            d = self.recv(max(0.01, end - time.monotonic()))
            if d is not None and pred(parse_header(d)):
                return d
        return None

    def ack(self, d):
        h = parse_header(d)
        self.sock.sendto(header(h["to"], h["from"], 0, 0, self.port, 5, h["seq"]), (LOOPBACK, self.ep.port))

    def send_message(self, type_, payload, order=None, msg=None):
        """A message cut as a sender built to the protocol cuts it; `order`
        lists the fragment indexes in the order they are sent."""
        n = max(1, -(-len(payload) // FRAG))
        msg = self.msg if msg is None else msg
        for i in (order if order is not None else range(n)):
            frag = payload[i * FRAG:(i + 1) * FRAG]
            if i == 0:
                self.send(type_, frag, value=len(payload), msg=msg)
            else:
                self.send(4, frag, value=i | n << 16, msg=msg)
        self.msg += 1

    def sync(self, timeout=10):
        """Waits until the endpoint has read everything sent before: an
        acknowledged keep-alive comes back only after the datagrams ahead of
        it (or after the kernel dropped them)."""
        seq = self.send(6, ack=True)
        expect(self.recv_until(lambda h: h["type"] == 5 and h["value"] == seq, timeout), "the endpoint catches up")

    def close(self):
        self.sock.close()


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def logged_on(ep, probe, users=4, answered=True):
    """Logs the probe on and acknowledges the endpoint's answer, which would
    otherwise hold the endpoint's send window until it is given up."""
    probe.logon(users)
    e = ep.wait(lambda e: e["event"] == 128, 3)
    expect(e is not None, "logon gives event 128")
    if answered:
        d = probe.recv_until(lambda h: h["type"] == 2, 3)
        expect(d is not None, "the endpoint answers")
        probe.ack(d)
        expect(ep.wait(lambda e: e["event"] == "answered", 3), "the answer completes")
    return e


def is_delivery(e, type_):
    return e["event"] == type_


# ---- cases -----------------------------------------------------------------

def case_logon_answer(ep):
    p = Probe(ep)
    p.logon(4)
    e = ep.wait(lambda e: e["event"] == 128, 3)
    expect(e and e["user"] == 0 and e["port"] == p.port, "one event 128 for user 0: %s" % e)
    d = p.recv_until(lambda h: h["type"] == 2, 3)
    expect(d is not None, "an answer arrives")
    h = parse_header(d)
    expect(h["word"] & 0x4000 and h["word"] & 0x8000 and h["len"] == 32 + 208, "answer is acknowledged, 208 bytes")
    expect(d[32 + 144:32 + 145] == b"C", "role 'C' at offset 144")
    p.ack(d)
    a = ep.wait(lambda e: e["event"] == "answered", 3)
    expect(a and a["ok"] == 1, "the answer completes once acknowledged")
    expect(ep.peers() == 4, "4 records")
    p.logon(4)
    expect(ep.wait(lambda e: e["event"] == 128, 3) is not None, "a second logon repeats 128")
    expect(ep.peers() == 4, "and makes no records")
    p.send(3)
    left = [e for e in ep.collect(0.5) if e["event"] == 130]
    expect(sorted(e["user"] for e in left) == [0, 1, 2, 3], "logoff from user 0: four events 130, got %s" % left)
    expect(ep.peers() == 0, "all records gone")


def case_ack_to_header_port(ep):
    p, other = Probe(ep), Probe(ep)
    logged_on(ep, p)
    # An application message whose header names the other socket's port:
    # the sender is matched by that port, so log on for it first.
    p.logon(4, logon_port=other.port)
    ep.wait(lambda e: e["event"] == 128 and e["port"] == other.port, 3)
    seq = p.send(300, b"x", ack=True, port=other.port, from_user=2, to_user=1)
    d = other.recv_until(lambda h: h["type"] == 5, 2)
    expect(d is not None, "the acknowledgement goes to the header's port")
    h = parse_header(d)
    expect(h["value"] == seq and h["from"] == 1 and h["to"] == 2 and h["port"] == ep.port,
           "offsets 4 and 8 swapped, own port at 20, sequence as value: %s" % h)
    p.send(3)
    p.send(3, port=other.port)


def case_refusals(ep):
    """Datagrams that must get nothing back, with the event they give."""
    rows = [
        ("wrong community", lambda p: p.logon(4, community=b"Other"), None),
        ("wrong magic", lambda p: p.send_raw(header(0, 0, 1, 5, p.port, 0x4000 | 300, 0, magic=b"XVRQ")), 139),
        ("word at 28", lambda p: p.send_raw(header(0, 0, 1, 5, p.port, 0x4000 | 300, 0, zero=1)), 139),
        ("stranger's message", lambda p: p.send(300, b"abc", ack=True), 137),
        ("override of another host", lambda p: p.logon(4, override=0x0500000A), None),
        ("2^32 - 1 further users", lambda p: p.logon(4, further=0xFFFFFFFF), None),
        ("512 further users", lambda p: p.logon(4, further=512), None),
        ("unterminated texts", lambda p: p.logon(4, community=COMMUNITY + b"\xff" * 40, name=b"N" * 40), None),
    ]
    for name, act, event in rows:
        p = Probe(ep)
        act(p)
        evs = ep.collect(0.4)
        expect(p.recv(0.1) is None, name + ": nothing comes back")
        expect(not any(e["event"] == 128 for e in evs), name + ": no logon")
        if event:
            expect(any(e["event"] == event for e in evs), "%s: event %d in %s" % (name, event, evs))
        expect(ep.peers() == 0, name + ": no records")
        p.close()


def case_cut_texts(ep):
    p = Probe(ep)
    p.logon(1, name=b"N" * 32, role=b"R" * 64)
    e = ep.wait(lambda e: e["event"] == 128, 3)
    expect(e and e["name"] == "N" * 31 and e["role"] == "R" * 63, "texts cut at 31 and 63 bytes: %s" % e)
    p.send(3)


def case_stop_from_peer(ep):
    p = Probe(ep)
    logged_on(ep, p)
    p.send(8)
    p.send(12)
    time.sleep(0.2)
    p.send(300, b"still here", ack=True)
    d = p.recv_until(lambda h: h["type"] == 5, 2)
    expect(d is not None, "type 8 from a peer does not stop the endpoint")
    expect(not any(e["event"] == 12 for e in ep.collect(0.2)), "type 12 from a peer is ignored")
    p.send(3)


def case_fragments_out(ep):
    """How the endpoint cuts what it sends."""
    p = Probe(ep)
    logged_on(ep, p, 1)
    rows = [(16384, [16416]), (16385, [16416, 33]), (0, [32])]
    for length, sizes in rows:
        ep.proc.stdin.write("send 127.0.0.1 %d 0 300 %d 1 1\n" % (p.port, length))
        ep.proc.stdin.flush()
        got = []
        for _ in sizes:
            d = p.recv_until(lambda h: h["type"] in (300, 4), 3)
            expect(d is not None, "%d bytes: datagram %d arrives" % (length, len(got)))
            got.append(parse_header(d))
            p.ack(d)
        expect([h["len"] for h in got] == sizes, "%d bytes travel as %s, got %s" % (length, sizes, got))
        expect(all(h["word"] & 0x8000 for h in got), "payload bit on every fragment")
        expect(got[0]["value"] == length, "first packet carries the total")
        if len(got) == 2:
            expect(got[1]["word"] & 0x0FFF == 4 and got[1]["value"] == 0x00020001, "continuation 1 of 2")
        expect(ep.wait(lambda e: e["event"] == "sent", 5)["ok"] == 1, "sender gets success")
    p.send(3)


def case_fragments_in(ep):
    """Reassembly on the endpoint: order, replacement, duplicates, empties."""
    p = Probe(ep)
    logged_on(ep, p, 1)
    msg = pattern(3 * FRAG + 100)
    p.send_message(301, msg, order=[3, 1, 2, 0])
    e = ep.wait(lambda e: e["event"] == 301, 3)
    expect(e and e["value"] == len(msg) and e["hash"] == fnv1a(msg), "continuations first, delivered whole")
    # A new message number drops the incomplete one.
    p.send_message(302, pattern(2 * FRAG), order=[0])
    p.send_message(303, b"second")
    evs = ep.collect(0.3)
    expect([e["event"] for e in evs if e["event"] in (302, 303)] == [303], "incomplete message dropped: %s" % evs)
    p.send(4, pattern(FRAG), value=1 | 2 << 16, msg=p.msg - 2)
    expect(not any(e["event"] == 302 for e in ep.collect(0.3)), "its late fragment delivers nothing")
    # The same sequence twice: delivered once, event 135.
    seq = p.next_seq()
    p.send(304, b"dup", seq=seq)
    p.send(304, b"dup", seq=seq)
    evs = ep.collect(0.3)
    expect(sum(e["event"] == 304 for e in evs) == 1 and any(e["event"] == 135 for e in evs), "duplicate: %s" % evs)
    p.send(305, b"", value=0)
    e = ep.wait(lambda e: e["event"] == 305, 2)
    expect(e and e["value"] == 0, "an empty payload is a message of length 0")
    p.send(3)


def case_hostile_fragments(ep):
    p = Probe(ep)
    logged_on(ep, p, 1)
    before = ep.verb("rss", "rss")["kb"]
    full = pattern(FRAG)
    rows = [
        ("total 0x7FFFFFFF", [(306, full, 0x7FFFFFFF)]),
        ("count disagrees", [(306, full, 3 * FRAG), (4, full, 1 | 2 << 16), (4, b"x", 2 | 3 << 16)]),
        ("index beyond count", [(4, full, 5 | 3 << 16), (306, full, 2 * FRAG + 1), (4, full, 1 | 3 << 16)]),
        ("short middle fragment", [(306, full, 3 * FRAG), (4, b"short", 1 | 3 << 16), (4, b"y", 2 | 3 << 16)]),
        # The last fragment is one byte short of the rest: the message must
        # not be completed from bytes of an earlier datagram.
        ("short last fragment", [(306, full, FRAG + 100), (4, pattern(99), 1 | 2 << 16)]),
        ("long last fragment", [(4, pattern(101), 1 | 2 << 16), (306, full, FRAG + 100)]),
    ]
    for name, frags in rows:
        for type_, data, value in frags:
            p.send(type_, data, value=value)
        p.msg += 1
        expect(not any(e["event"] == 306 for e in ep.collect(0.2)), name + ": nothing delivered")
    for i in range(10000):
        p.send(4, full, value=1 | 4096 << 16, msg=100000 + i)
        if i % 64 == 63:
            time.sleep(0.002)  # keeps within the endpoint's receive buffer
    p.msg = 200000
    p.sync()
    good = pattern(FRAG + 100, 3, 5)
    p.send_message(307, good)
    e = ep.wait(lambda e: e["event"] == 307, 3)
    expect(e and e["hash"] == fnv1a(good), "a well-formed message still arrives whole")
    after = ep.verb("rss", "rss")["kb"]
    expect(after - before < 64 * 1024, "resident size grows by less than 64 MB: %d kB" % (after - before))
    p.send(3)


def case_big_message(ep):
    p = Probe(ep)
    logged_on(ep, p, 1)
    n = 4096
    msg = bytes(range(256)) * (n * FRAG // 256)
    # Sent in windows of 8 acknowledged fragments, as a conforming sender does.
    sent = 0
    while sent < n:
        batch = range(sent, min(n, sent + 8))
        seqs = set()
        for i in batch:
            frag = msg[i * FRAG:(i + 1) * FRAG]
            if i == 0:
                seqs.add(p.send(308, frag, value=len(msg), ack=True))
            else:
                seqs.add(p.send(4, frag, value=i | n << 16, ack=True))
        end = time.monotonic() + 5
        while seqs and time.monotonic() < end:
            d = p.recv(0.5)
            if d is not None and parse_header(d)["type"] == 5:
                seqs.discard(parse_header(d)["value"])
        expect(not seqs, "fragments %d.. acknowledged" % sent)
        sent += len(batch)
    e = ep.wait(lambda e: e["event"] == 308, 20)
    expect(e and e["value"] == len(msg) and e["hash"] == fnv1a(msg), "a 64 MB message arrives whole")
    ep.proc.stdin.write("send 127.0.0.1 %d 0 309 %d 1 1\n" % (p.port, n * FRAG + 1))
    ep.proc.stdin.flush()
    e = ep.wait(lambda e: e["event"] == "sent", 20)
    expect(e and e["ok"] == 0, "a message over 4096 fragments is refused at the sender")
    expect(p.recv(0.2) is None, "and nothing of it is sent")
    p.send(3)


def case_resend_and_give_up(ep):
    p = Probe(ep)
    logged_on(ep, p, 1)
    peers = ep.peers()
    start = time.monotonic()
    ep.proc.stdin.write("send 127.0.0.1 %d 0 310 10 1 1\n" % p.port)
    ep.proc.stdin.flush()
    arrivals = []
    while len(arrivals) < 4 and time.monotonic() - start < 3:
        d = p.recv(0.2)
        if d is not None and parse_header(d)["type"] == 310:
            arrivals.append((time.monotonic() - start, parse_header(d)["seq"]))
    e = ep.wait(lambda e: e["event"] == "sent", 5)
    took = time.monotonic() - start
    expect(p.recv_until(lambda h: h["type"] == 310, 0.3) is None, "no fourth resend")
    expect(len(arrivals) == 4, "one send and 3 resends, got %s" % arrivals)
    expect(len({s for _, s in arrivals}) == 4, "every resend has a new sequence")
    gaps = [b[0] - a[0] for a, b in zip(arrivals, arrivals[1:])]
    expect(all(0.2 <= g <= 0.6 for g in gaps), "resends about 250 ms apart: %s" % gaps)
    expect(e and e["ok"] == 0 and 0.8 <= took <= 2.5, "the sender fails after about 1 s (%.2f s)" % took)
    expect(ep.peers() == peers, "the peer stays logged on")
    p.send(3)


def case_window(binary):
    # A fresh endpoint that does not answer: every acknowledgement it counts
    # is one of the messages below.
    ep = Endpoint(binary, "--port", "0", "--users", "4", "--no-answer")
    p = Probe(ep)
    logged_on(ep, p, 1, answered=False)
    stop = threading.Event()

    def acker():
        while not stop.is_set():
            d = p.recv(0.1)
            if d is not None and parse_header(d)["word"] & 0x4000:
                p.ack(d)
    t = threading.Thread(target=acker)
    t.start()
    try:
        expect(ep.verb("window", "window")["value"] == 1, "the window starts at 1")
        e = ep.verb("send 127.0.0.1 %d 0 311 100 1 699" % p.port, "sent", 60)
        expect(e and e["ok"] == 699, "699 messages acknowledged")
        expect(ep.verb("window", "window")["value"] == 7, "7 after 699 acknowledgements")
        ep.verb("send 127.0.0.1 %d 0 311 100 1 1" % p.port, "sent", 10)
        expect(ep.verb("window", "window")["value"] == 8, "8 after 700")
    finally:
        stop.set()
        t.join()
        ep.close()


def case_accept_rules(binary):
    rows = [
        ([], [("127.0.0.1", 138)]),
        (["--allow", "2:127.0.0.0/255.255.255.0"], [("127.0.0.77", 128), ("127.0.1.1", 138)]),
        (["--allow", "5:", "--deny", "1:127.0.0.9"], [("127.0.0.8", 128), ("127.0.0.9", 138)]),
    ]
    for rules, probes in rows:
        ep = Endpoint(binary, "--port", "0", "--role", "C", "--users", "4", "--accept-on", *rules)
        try:
            for addr, event in probes:
                p = Probe(ep, bind=addr)
                p.logon(1)
                e = ep.wait(lambda e: e["event"] in (128, 138), 3)
                expect(e and e["event"] == event, "%s %s: event %d, got %s" % (rules, addr, event, e))
                p.close()
        finally:
            ep.close()


def case_idle_peers_give_way(binary):
    idle = 3.0
    ep = Endpoint(binary, "--port", "0", "--role", "C", "--users", "4", "--idle-ms", str(int(idle * 1000)),
                  "--no-answer")
    try:
        p = Probe(ep)
        # 128 peers of 4 users fill the 512 slots; one socket, told apart by
        # the receive port each announces.
        ports = list(range(20000, 20128))
        for port in ports:
            p.logon(4, logon_port=port)
            time.sleep(0.001)
        logons = 0
        while logons < 128 and ep.wait(lambda e: e["event"] == 128, 2):
            logons += 1
        expect(logons == 128 and ep.peers() == 512, "slots filled: %d logons" % logons)
        newcomer = Probe(ep)
        newcomer.logon(4)
        expect(not any(e["event"] in (128, 130) for e in ep.collect(0.3)), "peers heard from lately stay")
        time.sleep(idle + 0.1)
        # The first peer keeps talking; the second is now the longest silent.
        p.send(6, port=ports[0])
        time.sleep(0.1)
        newcomer.logon(4)
        evs = ep.collect(0.5)
        left = [e for e in evs if e["event"] == 130]
        expect(len(left) == 4 and {e["port"] for e in left} == {ports[1]}, "longest silent peer left: %s" % left)
        expect(any(e["event"] == 128 and e["port"] == newcomer.port for e in evs), "the newcomer is accepted")
        expect(ep.peers() == 512, "slots stay full")
    finally:
        # Its stop would log off 127 silent peers one acknowledged logoff
        # after another; nothing here depends on that.
        ep.proc.kill()
        ep.proc.wait()


def case_two_endpoints(binary):
    server = Endpoint(binary, "--port", "0", "--role", "C", "--users", "4")
    try:
        # The client also logs on to itself: its own logon is ignored.
        client = Endpoint(binary, "--port", "55600", "--users", "4", "--no-answer",
                          "--logon", "127.0.0.1:%d" % server.port, "--logon", "127.0.0.1:55600")
        try:
            e = client.wait(lambda e: e["event"] == 129, 3)
            expect(e and e["port"] == server.port and e["role"] == "C", "the server answers: %s" % e)
            expect(client.peers() == 4 and server.peers() == 4, "4 records each way")
            e = client.verb("send 127.0.0.1 %d 0 320 1000000 1 1" % server.port, "sent", 20)
            expect(e and e["ok"] == 1, "a 1 MB message is acknowledged")
            e = server.wait(lambda e: e["event"] == 320, 5)
            expect(e and e["hash"] == fnv1a(pattern(1000000)), "and arrives whole")
            expect(not any(e["event"] == 128 for e in client.collect(0.2)), "own logon ignored")
        finally:
            client.close()
        left = [e for e in server.collect(1.0) if e["event"] == 130]
        expect(len(left) == 4, "the client's stop logs it off: %s" % left)
    finally:
        server.close()


SHARED = [case_logon_answer, case_ack_to_header_port, case_refusals, case_cut_texts, case_stop_from_peer,
          case_fragments_out, case_fragments_in, case_hostile_fragments, case_big_message, case_resend_and_give_up]
OWN = [case_window, case_accept_rules, case_idle_peers_give_way, case_two_endpoints]


def main():
    binary = sys.argv[1]
    only = set(sys.argv[2:])
    failed = 0
    for case in SHARED + OWN:
        if only and case.__name__ not in only:
            continue
        if case in SHARED:
            ep = Endpoint(binary, "--port", "0", "--role", "C", "--community", "ZEMPlayer", "--users", "4")
            try:
                failed += run(case, ep)
            finally:
                ep.close()
        else:
            failed += run(case, binary)
    print("%d failed" % failed)
    return 1 if failed else 0


def run(case, arg):
    t0 = time.monotonic()
    try:
        case(arg)
        print("ok   %s (%.1f s)" % (case.__name__, time.monotonic() - t0), flush=True)
        return 0
    except AssertionError as e:
        print("FAIL %s: %s" % (case.__name__, e), flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
