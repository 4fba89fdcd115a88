#!/usr/bin/env python3
"""Every sound block of a ZEM movie reaches the output: a 2 s movie with a
1 kHz tone (ZE-ADPCM, and 16-bit PCM) played through the controller and
the ZEM reader into SDL's disk driver (real-time pacing) must come out
whole, without a gap, at every speed from 0.25 to 4, at its pitch, and from
where a stop or a seek left it.

usage: check_zem_sound.py HARNESS ZEMCONV [disk|pulse|pulse-load|peer]
With "pulse" the player plays into a null sink of a PulseAudio daemon of
the test's own, whose monitor is recorded (a shorter set of cases, and an
H.264/AAC MP4 of the same tone at speeds 1, 2 and 0.5), and a stop of a
playing movie must return within 250 ms. "pulse-load" plays
the MP4 at 1 and 2 (the top speed of a movie handle's movie) and the ZEM
movie at 1 and 4 the same way while a load of its
own (many short processes, disk writes and memory traffic, bounded to this
machine's cores) runs beside, and allows no silence longer than 5 ms in the
tone and no underrun, with no second attempt. With
"peer" the movies lie in the library of a second harness process sharing it
on loopback, and the player plays them from there into the disk driver: by
the peer's stream (speeds 1 and 2, after seeks) and by remote reads. Exit 77
when ffmpeg cannot make the clip (or, with pulse, when the daemon cannot
start; with peer, when the port is taken).
"""

import array
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from peer_share import PORT, Server, loopback_env, port_free

RATE = 44100
SECONDS = 2.0
# Output missing at most this much (one or two callback slices of the
# device and the reader's first chunk) counts as whole.
SLACK = 0.06
WINDOW = RATE // 100  # 10 ms
# Whether the sound came out on time (no underrun of the output, no silent
# window in the tone) is judged in the optimised build only. A sanitizer
# build runs the sound chain dozens of times slower: on a loaded machine its
# pitch shifter took 400 ms for a block that plays 255 ms at speed 4, so the
# output waited for it however sound the player is. What came out (all of
# the tone, at its pitch, to the end) is judged in every build.
ON_TIME = os.environ.get("ZEM_SANITIZER_BUILD") != "1"
# The loaded cases: the longest run of samples below the silence level that
# the tone may hold (a 1 kHz tone crosses zero every 0.5 ms).
MAX_SILENT_RUN = RATE * 5 // 1000
# A stop (a user's pause) gives the output back at once: SDL's own close of
# a PulseAudio stream sat 0.6 to 0.9 s in the server's poll, on every pause.
STOP_LIMIT_MS = 250


class Load:
    """A busy desktop beside the player: on every core but one a loop of
    short processes, and disk writes with fsync and memory traffic from
    stress-ng (a build's mix, which a pure CPU load does not make). Each
    part is bounded to the machine's cores and ends with the check."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.procs = []

    def start(self):
        cores = os.cpu_count() or 2
        workers = max(1, cores - 1)
        if not shutil.which("stress-ng"):
            return False
        io_dir = os.path.join(self.tmp, "load")
        os.makedirs(io_dir, exist_ok=True)
        self.procs.append(subprocess.Popen(
            ["stress-ng", "--hdd", str(max(1, workers // 2)), "--hdd-bytes", "64M", "--vm", str(max(1, workers // 2)),
             "--vm-bytes", "128M", "--io", "1", "--temp-path", io_dir, "--timeout", "600"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        # Short processes as a compile starts them: each lives a few ms.
        spawner = "while :; do /bin/true; sed -n 1p /etc/passwd > /dev/null; done"
        for _ in range(workers):
            self.procs.append(subprocess.Popen(["/bin/sh", "-c", spawner], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, start_new_session=True))
        time.sleep(1.0)  # the load is up before the first case
        return True

    def stop(self):
        for p in self.procs:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except OSError:
                pass
            p.wait(timeout=10)
        self.procs = []


def longest_silence(left):
    """The longest run below the silence level between the first and the
    last sample of the tone: its samples, and where it starts in seconds
    after the tone's first sample and before its last."""
    loud = [i for i, v in enumerate(left) if abs(v) > 300]
    if not loud:
        return 0, 0.0, 0.0
    longest, at = 0, loud[0]
    for a, b in zip(loud, loud[1:]):
        if b - a - 1 > longest:
            longest, at = b - a - 1, a + 1
    return longest, (at - loud[0]) / RATE, (loud[-1] - at) / RATE


def make_mp4(tmp):
    """The same tone as an H.264/AAC MP4 (the movie handles' back end)."""
    clip = os.path.join(tmp, "tone.mp4")
    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
           "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
           "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=%d" % RATE,
           "-t", str(SECONDS), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", clip]
    try:
        return clip if subprocess.run(cmd, timeout=120).returncode == 0 else None
    except (OSError, subprocess.TimeoutExpired):
        return None


def make_movie(tmp, zemconv, bits):
    clip = os.path.join(tmp, "clip.mp4")
    if not os.path.exists(clip):
        cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
               "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
               "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=%d" % RATE,
               "-t", str(SECONDS), "-c:v", "libx264", "-pix_fmt", "yuv420p",
               "-c:a", "pcm_s16le", "-ac", "2", "-f", "mov", clip]
        try:
            if subprocess.run(cmd, timeout=120).returncode != 0:
                return None
        except (OSError, subprocess.TimeoutExpired):
            return None
    movie = os.path.join(tmp, "tone%d.zem" % bits)
    subprocess.run([zemconv, "-y", "-i", clip, "-vcodec", "ZEM2-YV12", "-as", str(bits), movie],
                   capture_output=True, timeout=120)
    return movie if os.path.exists(movie) else None


class Output:
    """Where the player's sound goes and how it is read back."""

    # The disk driver waits for every slice: a slice the player fills late
    # is counted by the output, never lost.
    counts_underruns = True

    def __init__(self, tmp):
        self.raw = os.path.join(tmp, "out.raw")

    def env(self):
        return dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.raw, QT_QPA_PLATFORM="offscreen")

    def start(self):
        if os.path.exists(self.raw):
            os.remove(self.raw)

    def samples(self):
        data = array.array("h")
        if os.path.exists(self.raw):
            with open(self.raw, "rb") as f:
                data.frombytes(f.read())
        return data

    def close(self):
        pass


class PulseOutput(Output):
    """A PulseAudio daemon of the test's own with a null sink whose monitor
    parec records while the player plays."""

    # The output counts the player's late slices and the device's late
    # calls (the server ran dry), beside the recording's gaps.
    counts_underruns = True

    def __init__(self, tmp):
        super().__init__(tmp)
        self.runtime = os.path.join(tmp, "pulse")
        os.makedirs(self.runtime, exist_ok=True)
        self.base = dict(os.environ, PULSE_RUNTIME_PATH=os.path.join(self.runtime, "run"),
                         PULSE_STATE_PATH=os.path.join(self.runtime, "state"), XDG_RUNTIME_DIR=self.runtime,
                         HOME=self.runtime, ALSA_CONFIG_PATH=os.devnull,
                         PIPEWIRE_REMOTE=os.path.join(self.runtime, "no-pipewire"))
        self.base.pop("PULSE_SERVER", None)
        self.out = None
        self.daemon = None
        self.rec = None

    def up(self):
        if not shutil.which("pulseaudio") or not shutil.which("parec"):
            return False
        self.daemon = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                        "--disallow-exit", "-L", "module-native-protocol-unix",
                                        "-L", "module-null-sink sink_name=zemnull rate=%d" % RATE,
                                        "-L", "module-always-sink"],
                                       env=self.base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 15
        while time.time() < deadline:
            if subprocess.run(["pactl", "info"], env=self.base, capture_output=True).returncode == 0:
                subprocess.run(["pactl", "set-default-sink", "zemnull"], env=self.base, capture_output=True)
                return True
            time.sleep(0.1)
        return False

    def env(self):
        return dict(self.base, SDL_AUDIODRIVER="pulseaudio", QT_QPA_PLATFORM="offscreen")

    def start(self):
        self.out = open(self.raw, "wb")
        self.rec = subprocess.Popen(["parec", "-d", "zemnull.monitor", "--format=s16le", "--rate=%d" % RATE,
                                     "--channels=2", "--latency-msec=20", "--raw"],
                                    env=self.base, stdout=self.out, stderr=subprocess.DEVNULL)
        # The monitor delivers silence once parec is connected.
        deadline = time.time() + 10
        while time.time() < deadline and not (os.path.exists(self.raw) and os.path.getsize(self.raw) > 0):
            time.sleep(0.02)

    def samples(self):
        if self.rec:
            time.sleep(0.3)  # the monitor's last fragments
            self.rec.send_signal(signal.SIGINT)
            self.rec.wait(timeout=10)
            self.rec = None
            self.out.close()
        return super().samples()

    def close(self):
        if self.daemon:
            self.daemon.terminate()
            self.daemon.wait(timeout=10)


def analyse(samples):
    """Seconds of tone (10 ms windows with sound), the times of the silent
    windows between the first and the last of them (gaps), and the left
    channel."""
    left = samples[0::2]
    loud = []
    for w in range(len(left) // WINDOW):
        part = left[w * WINDOW:(w + 1) * WINDOW]
        # The tone peaks near 3000 in the output: a window below
        # 300 is silence, not a dip where the speed change joins pieces.
        loud.append(max(abs(v) for v in part) > 300)
    if True not in loud:
        return 0.0, [], left
    first = loud.index(True)
    last = len(loud) - 1 - loud[::-1].index(True)
    gaps = [round((first + i) * WINDOW / RATE, 2) for i, v in enumerate(loud[first:last + 1]) if not v]
    return sum(loud) * WINDOW / RATE, gaps, left


def goertzel(part, hz):
    coeff = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for v in part:
        s1, s2 = v + coeff * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def pitch(left):
    """The tone's frequency from up to 16384 samples of the middle of its
    longest stretch without a gap (the whole tone when it has none: a
    silence inside the window, which only a sanitizer build lets pass,
    would be measured instead of the pitch): a 5 Hz scan, then a 0.1 Hz
    one around the best."""
    loud = [i for i in range(0, len(left), 64) if abs(left[i]) > 1000]
    if not loud:
        return 0.0
    # Stretches of loud samples with no 10 ms between them.
    runs, first = [], loud[0]
    for a, b in zip(loud, loud[1:]):
        if b - a > RATE // 100:
            runs.append((first, a))
            first = b
    runs.append((first, loud[-1]))
    lo, hi = max(runs, key=lambda r: r[1] - r[0])
    mid = (lo + hi) // 2
    part = left[max(lo, mid - 8192):min(hi + 64, mid + 8192)]
    best = max(range(900, 1101, 5), key=lambda hz: goertzel(part, hz))
    fine = [best - 5 + i / 10 for i in range(101)]
    return max(fine, key=lambda hz: goertzel(part, hz))


class Local:
    """The movies opened where they lie."""

    def opener(self, movie, transfer):
        return "open %s" % movie

    def env(self, env):
        return env

    def back_end(self, transfer):
        return None

    def close(self):
        return True


class Peer:
    """The movies opened from the library of a loopback peer (a second
    harness sharing the folder they lie in): by the peer's stream with
    transfer 1, by remote reads with 0."""

    def __init__(self, server):
        self.server = server

    def opener(self, movie, transfer):
        return "logon %d 127.0.0.1; transfer %d; remote-open \\%s" % (PORT, transfer, os.path.basename(movie))

    def env(self, env):
        return loopback_env(env)

    def back_end(self, transfer):
        return 2 if transfer else 0

    def close(self):
        return self.server.close() == 0


def run(harness, home, out, script, source=Local()):
    out.start()
    proc = subprocess.run([harness, "--home", home, "-c", script], env=source.env(out.env()), capture_output=True,
                          text=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("harness exit %d: %s" % (proc.returncode, proc.stderr[-2000:]))
    events = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
    return events, out.samples()


def play_case(harness, home, out, movie, index, speed, steps, start, source=Local(), transfer=0, loaded=False):
    """Plays one case; the list of what was wrong with its sound."""
    name = "%s at %.2f: %s" % (os.path.basename(movie), speed, steps)
    script = "%s; speed %d; %s; wait-end 40; quit" % (source.opener(movie, transfer), index, steps)
    events, samples = run(harness, home, out, script, source)
    want_back_end = source.back_end(transfer)
    if want_back_end is not None:
        name = "%s (back end %d)" % (name, want_back_end)
        opened = [e for e in events if e.get("event") == "open"]
        if not opened or opened[0].get("back_end") != want_back_end:
            return ["%s: not opened by back end %d: %r" % (name, want_back_end, opened)]
    if start is None:
        stops = [e for e in events if e.get("event") == "stop"]
        start = stops[-1]["sec"] if stops else 0.0
    end = [e for e in events if e.get("event") == "end"]
    if not end or not end[0]["ended"]:
        return ["%s: playback did not end: %r" % (name, end)]
    want = (SECONDS - start) / speed
    got, gaps, left = analyse(samples)
    hz = pitch(left) if got > 0.3 else 0.0
    cents = 1200 * math.log2(hz / 1000.0) if hz > 0 else 0.0
    print("%s: %.3f s of %.3f s, gaps at %r, %.1f Hz (%+.1f cents), underruns %s" %
          (name, got, want, gaps, hz, cents, end[0].get("underruns")))
    problems = []
    late = []
    if out.counts_underruns and end[0].get("underruns", 0) != 0:
        late.append("%s: %d underruns of the output" % (name, end[0]["underruns"]))
    # Below 0.75 a new pitch shifter is led in with the sound's own
    # beginning: its delay's worth (up to 70 ms at 0.25) plays before it.
    extra = 0.1 + (0.07 if speed < 0.75 else 0.0)
    if got < want - SLACK - 0.01 * want or got > want + extra:
        problems.append("%s: %.3f s of tone, not %.3f" % (name, got, want))
    if gaps:
        late.append("%s: silent 10 ms in the tone at %r s" % (name, gaps))
    if loaded:
        silent, after, before = longest_silence(left)
        print("  longest silence in the tone: %.1f ms, %.3f s after its start and %.3f s before its end" %
              (silent * 1000.0 / RATE, after, before))
        if silent > MAX_SILENT_RUN:
            late.append("%s: %.1f ms of silence in the tone" % (name, silent * 1000.0 / RATE))
    # The load beside a player on fewer than four processors leaves its
    # sound thread no processor at times, however little it needs: there the
    # loaded cases play every step and judge the sound, not its timing.
    if ON_TIME and (not loaded or len(os.sched_getaffinity(0)) >= 4):
        problems.extend(late)
    elif late:
        print("  (not judged in a sanitizer build or under the load on fewer than four processors: %s)"
              % "; ".join(late))
    # The pitch shifter keeps the pitch at every speed: its result is held
    # to the same 5 cents as the plain play.
    if abs(cents) > 5:
        problems.append("%s: the tone at %.1f Hz" % (name, hz))
    return problems


def stop_times(harness, home, out, movie):
    """Stops a playing movie twice; the list of what was wrong with how long the stops took. Nothing records
    the monitor: a null sink nobody listens to runs with a long latency of its own, as a desktop's sink may,
    and its server then asks for data seldom (with parec beside, every 20 ms)."""
    script = "open %s; play; wait-pos 0.8; stop; play; wait-pos 1.4; stop; quit" % movie
    proc = subprocess.run([harness, "--home", home, "-c", script], env=out.env(), capture_output=True, text=True,
                          timeout=120)
    if proc.returncode != 0:
        return ["harness exit %d: %s" % (proc.returncode, proc.stderr[-2000:])]
    events = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
    stops = [e["ms"] for e in events if e.get("event") == "stop"]
    print("stops took %r ms" % stops)
    if len(stops) != 2:
        return ["two stops, not %r" % events]
    late = ["a stop took %d ms, not %d at most" % (ms, STOP_LIMIT_MS) for ms in stops if ms > STOP_LIMIT_MS]
    if late and not ON_TIME:
        print("  (not judged in a sanitizer build: %s)" % "; ".join(late))
        return []
    return late


def main():
    harness, zemconv = sys.argv[1], sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else "disk"
    failures = []
    if mode == "peer" and not port_free(PORT):
        print("port %d is taken" % PORT)
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        # The peer's library: the folder the movies lie in.
        lib = os.path.join(tmp, "lib")
        os.mkdir(lib)
        adpcm = make_movie(lib, zemconv, 4)
        pcm = make_movie(lib, zemconv, 16)
        if adpcm is None or pcm is None:
            print("ffmpeg or zemconv cannot make the movies")
            return 77
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        out = Output(tmp)
        source = Local()
        if mode == "peer":
            peer_home = os.path.join(tmp, "peer")
            os.mkdir(peer_home)
            server = Server(harness, peer_home, lib, dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            if server.started.get("ok") is not True:
                server.close()
                print("the peer cannot share on port %d: %r" % (PORT, server.started))
                return 77
            source = Peer(server)
        if mode in ("pulse", "pulse-load"):
            out = PulseOutput(tmp)
            if not out.up():
                out.close()
                print("no PulseAudio daemon of our own")
                return 77
        load = None
        try:
            # (movie, speed index, speed, script before wait-end, where the
            # last output starts in the movie; None: where the stop left it)
            cases = [
                (adpcm, 3, 1.0, "play", 0.0),
                (adpcm, 7, 2.0, "play", 0.0),
                (adpcm, 10, 4.0, "play", 0.0),
                (adpcm, 1, 0.5, "play", 0.0),
                (adpcm, 0, 0.25, "play", 0.0),
                (pcm, 3, 1.0, "play", 0.0),
                (pcm, 10, 4.0, "play", 0.0),
                # The output is opened again by the second play: what it
                # gets is what follows the position the stop kept.
                (adpcm, 3, 1.0, "play; wait-pos 0.8; stop; pause 400; play", None),
                (adpcm, 3, 1.0, "seek 1.0; play", 1.0),
                (adpcm, 3, 1.0, "play; wait-pos 0.5; seek 1.2", 1.2),
                # A speed whose blocks do not divide evenly.
                (pcm, 5, 1.5, "play", 0.0),
            ]
            if mode == "pulse":
                # The monitor records the whole play: the cases from the start,
                # and an MP4 of the same tone, whose sound the movie handle
                # feeds, at 1, 2 and 0.5.
                mp4 = make_mp4(tmp)
                if mp4 is None:
                    print("ffmpeg cannot make the MP4")
                    return 77
                cases = cases[:3] + cases[8:9] + [(mp4, 3, 1.0, "play", 0.0), (mp4, 7, 2.0, "play", 0.0),
                                                  (mp4, 1, 0.5, "play", 0.0)]
            if mode == "pulse-load":
                mp4 = make_mp4(tmp)
                if mp4 is None:
                    print("ffmpeg cannot make the MP4")
                    return 77
                # A movie handle's movie offers the speeds up to 2 (index 7).
                cases = [(mp4, 3, 1.0, "play", 0.0), (mp4, 7, 2.0, "play", 0.0), (adpcm, 3, 1.0, "play", 0.0),
                         (adpcm, 10, 4.0, "play", 0.0)]
            cases = [c + (0,) for c in cases]
            if mode == "peer":
                # The peer's stream offers the speeds up to 2; the last
                # field is the transfer choice (1: stream, 0: remote reads).
                cases = [
                    (adpcm, 3, 1.0, "play", 0.0, 1),
                    (pcm, 3, 1.0, "play", 0.0, 1),
                    (adpcm, 7, 2.0, "play", 0.0, 1),
                    (pcm, 7, 2.0, "play", 0.0, 1),
                    (adpcm, 3, 1.0, "seek 1.0; play", 1.0, 1),
                    (pcm, 3, 1.0, "play; wait-pos 0.5; seek 1.2", 1.2, 1),
                    (adpcm, 3, 1.0, "play", 0.0, 0),
                    (pcm, 7, 2.0, "play; wait-pos 0.5; seek 1.2", 1.2, 0),
                ]
            if mode == "pulse-load":
                load = Load(tmp)
                if not load.start():
                    print("stress-ng is missing")
                    return 77
            for movie, index, speed, steps, start, transfer in cases:
                # A case is played again once when it fails: a machine busy
                # enough to stall the player for a fraction of a second may
                # cut one run short, where the faults this looks for lose
                # sound in every run. Under the load of its own the case is
                # what is judged, and it has one attempt.
                for attempt in ((1,) if load else (1, 2)):
                    problems = play_case(harness, home, out, movie, index, speed, steps, start, source, transfer,
                                         loaded=load is not None)
                    if not problems:
                        break
                    print("  (attempt %d: %s)" % (attempt, "; ".join(problems)))
                failures.extend(problems)
            if mode == "pulse":
                failures.extend(stop_times(harness, home, out, mp4))
        finally:
            if load:
                load.stop()
            out.close()
            if not source.close():
                failures.append("the peer did not end cleanly")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
