#!/usr/bin/env python3
"""The delivery web server through screnvo-harness and curl, on loopback:
WebData and user-folder files (ranges, a 20 MB file, links and steps out of
the folders), the Host and Origin check, uploads, web users, the folders
switched off, and the address check with scripted answers.

usage: check_delivery.py SCRENVO-HARNESS WEBDATA
"""
import email.utils
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

HARNESS, WEBDATA = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def own_addresses():
    if not shutil.which("ip"):
        return []
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "up"], capture_output=True, text=True).stdout
    return [a for a in re.findall(r" inet ([0-9.]+)/", out) if not a.startswith("127.")]


class Harness:
    def __init__(self, home, env):
        self.p = subprocess.Popen([HARNESS, "--home", home], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, env=env)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.dialogs = []

    def _read(self):
        for line in self.p.stdout:
            if line.startswith("{"):
                self.events.put(json.loads(line))

    def run(self, verb, until):
        self.p.stdin.write(verb + "\n")
        self.p.stdin.flush()
        while True:
            e = self.events.get(timeout=30)
            if e["ev"] == "dialog":
                self.dialogs.append(e)
            if e["ev"] == until:
                return e

    def drain(self):
        while not self.events.empty():
            e = self.events.get()
            if e["ev"] == "dialog":
                self.dialogs.append(e)

    def close(self):
        self.p.stdin.write("quit\n")
        self.p.stdin.close()
        return self.p.wait(timeout=30)


def curl(port, path, *extra, host="127.0.0.1", out=None):
    """(exit status, HTTP status, headers text, body bytes)."""
    cmd = ["curl", "-s", "-S", "--max-time", "20", "-D", "-", "-o", out or "-", *extra,
           "http://%s:%d%s" % (host, port, path)]
    p = subprocess.run(cmd, capture_output=True)
    raw = p.stdout
    head, _, body = raw.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.[01] (\d+)", head)
    return p.returncode, int(m.group(1)) if m else 0, head.decode("latin-1"), body


def header(head, name):
    m = re.search(r"(?im)^%s:\s*(.*?)\r?$" % re.escape(name), head)
    return m.group(1) if m else ""


def main():
    if not shutil.which("curl"):
        print("curl is not installed")
        sys.exit(77)
    tmp = tempfile.mkdtemp(prefix="zem-delivery-")
    try:
        res = os.path.join(tmp, "res")
        web = os.path.join(res, "WebData")
        shutil.copytree(WEBDATA, web)
        os.makedirs(os.path.join(res, "WebData2"))
        open(os.path.join(res, "WebData2", "x"), "w").write("sibling")
        outside = os.path.join(tmp, "outside")
        os.makedirs(outside)
        open(os.path.join(outside, "secret.txt"), "w").write("secret")
        os.symlink(outside, os.path.join(web, "out"))
        big = os.urandom(20 * 1024 * 1024)
        open(os.path.join(web, "big.bin"), "wb").write(big)
        user = os.path.join(tmp, "user")
        os.makedirs(user)
        open(os.path.join(user, "a b.txt"), "w").write("spaced")
        upload = os.path.join(tmp, "upload")
        os.makedirs(upload)
        lib = os.path.join(tmp, "library")
        os.makedirs(os.path.join(lib, "movies"))
        open(os.path.join(lib, "movies", "a.mp4"), "w").write("movie")
        os.symlink(outside, os.path.join(lib, "out"))
        open(os.path.join(outside, "a.mp4"), "w").write("movie")

        env = dict(os.environ, ZEM_RESOURCE_DIR=res, QT_QPA_PLATFORM="offscreen")
        h = Harness(os.path.join(tmp, "home"), env)
        port = free_port()
        for key, value in [("WebServer_PortNo", port), ("WebServer_UseWebFolder", 1),
                           ("WebServer_WebFolderPath", user), ("WebServer_UseUploader", 1),
                           ("WebServer_UploaderPath", upload), ("WebServer_UseZEMWebServer", 1),
                           ("WebServer_ZEMWebServerPath", lib), ("WebServer_IPCheck", 0)]:
            h.run("set %s %s" % (key, value), "set")
        e = h.run("delivery-start", "delivery-start")
        check(e["ok"] and e["port"] == port, "delivery-start %s" % e)

        # Host and Origin.
        for path in ["/", "/remote"]:
            check(curl(port, path, "-H", "Host: evil.example")[1] == 403, "Host evil.example on " + path)
            check(curl(port, path, "-H", "Origin: http://evil.example")[1] == 403, "Origin evil on " + path)
        names = ["localhost", socket.gethostname()] + own_addresses()[:1]
        for name in names:
            for value in [name, "%s:%d" % (name, port)]:
                check(curl(port, "/", "-H", "Host: " + value)[1] == 200, "Host " + value)

        # Files.
        index = open(os.path.join(web, "index.html"), "rb").read()
        _, s1, h1, b1 = curl(port, "/")
        _, s2, _, b2 = curl(port, "/index.html")
        check(s1 == 200 and s2 == 200 and b1 == index and b2 == index, "/ and /index.html give index.html")
        mtime = email.utils.formatdate(os.stat(os.path.join(web, "index.html")).st_mtime, usegmt=True)
        check(header(h1, "Last-Modified") == mtime, "Last-Modified %r != %r" % (header(h1, "Last-Modified"), mtime))
        bigout = os.path.join(tmp, "big.out")
        _, s, _, _ = curl(port, "/big.bin", out=bigout)
        check(s == 200 and open(bigout, "rb").read() == big, "20 MB file arrives whole")
        _, s, _, body = curl(port, "/big.bin", "-H", "Range: bytes=100-199")
        check(s == 206 and body == big[100:200], "range 100-199: %d, %d bytes" % (s, len(body)))
        for path, status in [("/out/secret.txt", 403), ("/../WebData2/x", 403),
                             ("/user/..%2F..%2Fetc%2Fpasswd", 403), ("/nothing.html", 404)]:
            got = curl(port, path, "--path-as-is")[1]
            check(got == status, "%s: %d, wanted %d" % (path, got, status))
        _, s, _, body = curl(port, "/user/a+b.txt")
        check(s == 200 and body == b"spaced", "/user/a+b.txt serves 'a b.txt'")

        # Upload.
        src = os.path.join(tmp, "up.txt")
        open(src, "w").write("uploaded")
        _, s, _, body = curl(port, "/upload", "-F", "file=@" + src)
        check(s == 200 and body == b"\0", "upload answers one zero byte: %d %r" % (s, body))
        check(os.path.exists(os.path.join(upload, "up.txt")), "upload stored")

        # Web users.
        _, s, _, body = curl(port, "/makeuser.json?D=/movies/a.mp4")
        try:
            uid = json.loads(body.decode())["UserID"]
        except ValueError:
            uid = ""
        check(s == 200 and re.fullmatch(r"[0-9a-f]{16}", uid) is not None, "UserID %r" % body)
        for path in ["/makeuser.json?D=/../../etc/hostname", "/makeuser.json?D=/out/a.mp4"]:
            check(curl(port, path, "--path-as-is")[1] == 404, path)

        # Folders off.
        h.run("set WebServer_UseWebFolder 0", "set")
        h.run("set WebServer_UseZEMWebServer 0", "set")
        h.run("delivery-apply", "delivery-apply")
        check(curl(port, "/user/x")[1] == 404, "/user/x with the user folder off")
        check(curl(port, "/vplayer")[1] == 404, "/vplayer with the library off")
        h.run("delivery-stop", "delivery-stop")

        # The address check: ask, keep the answer.
        h.run("set WebServer_IPCheck 1", "set")
        h.run("set WebServer_AllowDenyMode 0", "set")
        e = h.run("delivery-start", "delivery-start")
        check(e["ok"], "restart with the address check")
        h.run("answer DlgMessage 1", "answer")
        check(curl(port, "/")[1] == 200, "yes lets 127.0.0.1 in")
        check(curl(port, "/")[1] == 200, "127.0.0.1 passes later")
        h.drain()
        asked = [d for d in h.dialogs if "127.0.0.1 からの接続要求があります。" in d["text"]]
        check(len(asked) == 1, "one question for 127.0.0.1: %s" % h.dialogs)
        lists = h.run("delivery-lists", "delivery-lists")
        check(lists["allowWords"] == 16777343, "allow list holds 16777343: %s" % lists)
        h.run("answer DlgMessage 0", "answer")
        for _ in range(2):
            rc = curl(port, "/", "--interface", "127.0.0.2", host="127.0.0.1")[0]
            check(rc in (52, 56), "no refuses 127.0.0.2 (curl %d)" % rc)
        h.drain()
        check(len([d for d in h.dialogs if "127.0.0.2" in d["text"]]) == 1, "one question for 127.0.0.2")
        h.run("set WebServer_AllowDenyMode 1", "set")
        check(curl(port, "/", "--interface", "127.0.0.3")[1] == 200, "mode 1 accepts")
        h.run("set WebServer_AllowDenyMode 2", "set")
        check(curl(port, "/", "--interface", "127.0.0.4")[0] in (52, 56), "mode 2 refuses")
        lists = h.run("delivery-lists", "delivery-lists")
        check(lists["allow"] == ["127.0.0.1", "127.0.0.3"] and lists["deny"] == ["127.0.0.2", "127.0.0.4"],
              "lists %s" % lists)
        own = own_addresses()
        if own:
            got = curl(port, "/", "--interface", own[0], "-H", "Host: " + own[0], host=own[0])[1]
            check(got == 200, "own address %s passes (%d)" % (own[0], got))
        h.run("delivery-stop", "delivery-stop")
        rc = h.close()
        check(rc == 0, "harness exit status %d" % rc)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
