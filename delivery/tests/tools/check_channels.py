#!/usr/bin/env python3
"""Picture and sound channels of the delivery server through screnvo-harness
(put-frame, put-sound, remote-sound), curl and webaudio.py, on loopback.

usage: check_channels.py SCRENVO-HARNESS WEBDATA
"""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webaudio  # noqa: E402
from check_delivery import Harness, check, curl, failures, free_port  # noqa: E402

HARNESS, WEBDATA = sys.argv[1], sys.argv[2]


def image_size(data):
    """(width, height) of PNG or JPEG bytes; ImageMagick's identify when it is there."""
    if shutil.which("identify"):
        p = subprocess.run(["identify", "-format", "%w %h %m", "-"], input=data, capture_output=True)
        parts = p.stdout.decode().split()
        if p.returncode == 0 and len(parts) == 3:
            return int(parts[0]), int(parts[1])
        return 0, 0
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack(">II", data[16:24])
    i = 2
    while i + 9 < len(data) and data[i] == 0xFF:
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xC2:
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    return 0, 0


def sine_file(path, seconds, amplitude, hz=1000, rate=44100, channels=2, bits=16, first=0):
    frames = int(rate * seconds)
    width = bits // 8
    out = bytearray()
    scale = 2 ** (bits - 16)
    for f in range(first, first + frames):
        v = int(round(amplitude * math.sin(2 * math.pi * hz * f / rate) * scale))
        out += v.to_bytes(width, "little", signed=True) * channels
    with open(path, "wb") as fh:
        fh.write(out)
    return path


def snr_db(reference, test):
    n = min(len(reference), len(test))
    signal = sum(x * x for x in reference[:n])
    noise = sum((a - b) ** 2 for a, b in zip(reference[:n], test[:n]))
    return 10 * math.log10(signal / max(noise, 1))


def main():
    if not shutil.which("curl"):
        print("curl is not installed")
        sys.exit(77)
    tmp = tempfile.mkdtemp(prefix="zem-channels-")
    try:
        res = os.path.join(tmp, "res")
        shutil.copytree(WEBDATA, os.path.join(res, "WebData"))
        env = dict(os.environ, ZEM_RESOURCE_DIR=res, QT_QPA_PLATFORM="offscreen")
        h = Harness(os.path.join(tmp, "home"), env)
        port = free_port()
        settings = [("WebServer_PortNo", port), ("WebServer_IPCheck", 0), ("Server_PicRatio0", 50),
                    ("Server_PicType0", 0), ("Server_Polling0", 33), ("Server_PicRatio1", 100),
                    ("WebServer_AudioFreqType", 3), ("WebServer_AudioMono", 1), ("WebServer_AudioAdpcm", 0)]
        for key, value in settings:
            h.run("set %s %s" % (key, value), "set")
        e = h.run("delivery-start", "delivery-start")
        check(e["ok"], "delivery-start %s" % e)

        def get_json(path):
            _, status, _, body = curl(port, path)
            check(status == 200, "%s: %d" % (path, status))
            text = body.decode("utf-8")
            return json.loads(text), re.findall(r'"([^"]+)" :', text)

        # ---- pictures ----
        for ratio, size in [(50, (960, 540)), (33, (633, 356))]:
            h.run("set Server_PicRatio0 %d" % ratio, "set")
            h.run("delivery-apply", "delivery-apply")
            h.run("put-frame 0 1920 1080 bars", "put-frame")
            j, keys = get_json("/screenrec.json")
            check((int(j["imgcx"]), int(j["imgcy"])) == size, "ratio %d: %s" % (ratio, j))
            check(keys == ["RecMode", "RecStat", "imgcx", "imgcy", "imgpath", "waitms"], "key order %s" % keys)
            check(j["RecMode"].endswith("</br>") and j["RecStat"].endswith("</br>"), "RecMode %r" % j["RecMode"])
            check(j["waitms"] == "33", "waitms %s" % j["waitms"])
            _, status, head, body = curl(port, "/" + j["imgpath"])
            check(status == 200 and body[:3] == b"\xff\xd8\xff", "JPEG at ratio %d" % ratio)
            check(image_size(body) == size, "JPEG size %s at ratio %d" % (image_size(body), ratio))
        h.run("set Server_PicType0 1", "set")
        h.run("delivery-apply", "delivery-apply")
        j, _ = get_json("/screenrec.json")
        check(re.fullmatch(r"virtualimg0\.png\?P=\d+_\d+", j["imgpath"]) is not None, "PNG path %s" % j["imgpath"])
        _, status, head, body = curl(port, "/virtualimg0.jpg")
        check(body[:8] == b"\x89PNG\r\n\x1a\n", "the .jpg path of a PNG channel gives PNG bytes")
        noimage = open(os.path.join(WEBDATA, "noimage.jpg"), "rb").read()
        _, status, _, body = curl(port, "/virtualimg1.jpg")
        check(status == 200 and body == noimage, "empty camera channel gives noimage.jpg")
        j, _ = get_json("/camera.json")
        check((j["imgcx"], j["imgcy"], j["waitms"]) == ("1280", "720", "500"), "empty camera %s" % j)
        h.run("put-frame 0 64 64 none", "put-frame")
        j, _ = get_json("/screenrec.json")
        check((j["imgcx"], j["imgcy"]) == ("1280", "720") and j["imgpath"].endswith("P=0_0"), "cleared %s" % j)
        curl(port, "/virtualimg0.png")
        j, _ = get_json("/screenrec.json")
        check(not j["imgpath"].endswith("P=0_0"), "a placeholder renames the channel: %s" % j)
        # The viewer page in a headless browser shows the channel's picture.
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if browser:
            h.run("set Server_PicType0 0", "set")
            h.run("set Server_PicRatio0 50", "set")
            h.run("delivery-apply", "delivery-apply")
            h.run("put-frame 0 640 360 bars", "put-frame")
            p = subprocess.run([browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + os.path.join(tmp, "profile"), "--virtual-time-budget=3000",
                                "--dump-dom", "http://127.0.0.1:%d/viewer.html#screenrec" % port],
                               capture_output=True, text=True, timeout=90)
            check(re.search(r'<img id="picture"[^>]* src="http://127\.0\.0\.1:%d/virtualimg0\.jpg\?P=\d+_\d+"'
                            % port, p.stdout) is not None, "viewer page shows the picture")
            check('<span id="size">320 x 180</span>' in p.stdout, "viewer page shows the size")
        for verb in ["put-frame -1 8 8 gray", "put-frame 5 8 8 gray"]:
            e = h.run(verb, "put-frame")
            check(e["count"] in (0, -1), "%s stores nothing: %s" % (verb, e))

        # ---- sound ----
        tone = sine_file(os.path.join(tmp, "tone.pcm"), 1.0, 16000)
        e = h.run("put-sound 1 %s" % tone, "put-sound")
        _, kind, body, _ = webaudio.fetch(port, "/screenrec.wav")
        info = webaudio.describe(body)
        check(kind == "audio/x-wav", "content type %s" % kind)
        check(info["flags"] == 0x43 and abs(info["length"] - 6 - 4410) <= 8, "22050 mono PCM block %s" % info)
        check(abs(info["left_peak"] - 16000) < 800 and info["right_peak"] == 0, "peaks %s" % info)
        check(abs(info["strongest_hz"] - 1000) <= 20, "strongest %s Hz" % info["strongest_hz"])

        block = os.path.join(tmp, "block.pcm")
        sine_file(block, 0.1, 12000)
        decoded = {}
        for adpcm in (0, 1):
            h.run("set WebServer_AudioAdpcm %d" % adpcm, "set")
            h.run("delivery-apply", "delivery-apply")
            h.run("put-sound 3 %s" % block, "put-sound")
            body = webaudio.fetch(port, "/camera.wav")[2]
            decoded[adpcm] = (body[1], webaudio.samples(body))
        check(decoded[0][0] == 0x43 and decoded[1][0] == 0xC3, "flags %x %x" % (decoded[0][0], decoded[1][0]))
        snr = snr_db(decoded[0][1], decoded[1][1])
        check(snr >= 30, "ZE-ADPCM against PCM: %.1f dB" % snr)

        # Waiting, silence, numbering.
        for key, value in [("WebServer_AudioFreqType", 1), ("WebServer_AudioMono", 0), ("WebServer_AudioAdpcm", 0)]:
            h.run("set %s %s" % (key, value), "set")
        h.run("delivery-apply", "delivery-apply")
        e = h.run("put-sound 2 %s" % block, "put-sound")
        last = e["block"]
        _, _, body, elapsed = webaudio.fetch(port, "/wavdata.wav", last + 256 * 3)
        check(body == b"\x00\x11" and 0.45 <= elapsed < 2, "no new block: %r after %.3f s" % (body, elapsed))
        quiet = sine_file(os.path.join(tmp, "quiet.pcm"), 0.1, 900)
        got = {}
        t = threading.Thread(target=lambda: got.update(r=webaudio.fetch(port, "/wavdata.wav", last + 256 * 3)))
        t.start()
        threading.Event().wait(0.1)
        h.run("put-sound 2 %s" % quiet, "put-sound")
        t.join()
        body = got["r"][2]
        check(len(body) == 6 and body[0] == (last % 255) + 1 and body[1] == 0x21, "silent block %r" % body[:8])
        while True:
            e = h.run("put-sound 2 %s" % quiet, "put-sound")
            if e["block"] in (255, 1):
                break
        if e["block"] == 255:
            e = h.run("put-sound 2 %s" % quiet, "put-sound")
        check(e["block"] == 1, "after 255 comes 1: %s" % e)

        # The remote channel is the remote control's holder's only (the
        # core tests read its format with the control's id): without the id
        # it is refused, also with sound in it.
        h.run("set WebServer_AudioFreqType 3", "set")
        h.run("delivery-apply", "delivery-apply")
        h.run("remote-sound 1 1", "remote-sound")
        h.run("put-sound 4 %s" % block, "put-sound")
        for target in ("/remote.wav", "/remote.wav?U=1"):
            try:
                status = webaudio.fetch(port, target)[0]
            except urllib.error.HTTPError as err:
                status = err.code
            check(status == 409, "%s without the control's id: %s" % (target, status))

        # Odd inputs: a big format is encoded, six channels are not.
        big = sine_file(os.path.join(tmp, "big.pcm"), 0.1, 16000, rate=384000, bits=32)
        before = h.run("put-sound 1 %s 44100 2 16" % block, "put-sound")["block"]
        e = h.run("put-sound 1 %s 384000 2 32" % big, "put-sound")
        check(e["block"] == before % 255 + 1, "384 kHz 32-bit makes a block: %s" % e)
        e2 = h.run("put-sound 1 %s 44100 6 16" % block, "put-sound")
        check(e2["block"] == e["block"], "6 channels make no block: %s" % e2)

        h.run("delivery-apply", "delivery-apply")
        for path in ["/wavdata.wav", "/screenrec.wav", "/camera.wav"]:
            body = webaudio.fetch(port, path)[2]
            check(len(body) == 2 and body[0] == 0, "%s after apply: %r" % (path, body))
        h.run("delivery-stop", "delivery-stop")
        check(h.close() == 0, "harness exit")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
