#!/usr/bin/env python3
"""The web remote's pages in headless Chromium, driven over the DevTools
protocol, against zemplayer-harness with a library of two small movies:

  /libfolder  lists the library, a click on a folder opens it, a click on a
              movie opens the movie and goes to /rc
  /rc         shows the open file and whether it plays; its pause and play
              buttons change the state /vcontroller.json reports
  /option     shows the options the player holds and sends the ones chosen
  names       a movie named like markup shows as text and runs nothing: no
              dialog, no script error, no element made from it

Usage: check_web_pages.py HARNESS
Exits 77 when chromium, ffmpeg or the websocket module is missing.
Everything stays on this machine: the harness listens on a loopback port,
Chromium reaches it on 127.0.0.1 (and on the machine's own address when it
has one) and resolves no other host name.
"""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

try:
    import websocket
except ImportError:
    print("SKIP: the python websocket module is not installed (python3-websocket)")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness_run import check, failures  # noqa: E402

XSS_NAME = "<img src=x onerror=alert(1)>.mp4"
CLIP_NAME = "clip.mp4"
FOLDER = "movies"
STEP_DEADLINE = 15.0


def skip(why):
    print("SKIP:", why)
    sys.exit(77)


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def make_library(root):
    """A library folder with one subfolder holding a clip and its copy under
    a name that is markup."""
    folder = os.path.join(root, "lib", FOLDER)
    os.makedirs(folder)
    clip = os.path.join(folder, CLIP_NAME)
    made = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2",
                           "-c:v", "mpeg4", "-y", clip], capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        skip("ffmpeg could not make the clip: " + made.stderr)
    shutil.copyfile(clip, os.path.join(folder, XSS_NAME))
    return os.path.join(root, "lib")


def get(port, path, host="127.0.0.1"):
    """(status, body) of one GET, without any proxy."""
    conn = http.client.HTTPConnection(host, port, timeout=10)
    try:
        conn.request("GET", path)
        reply = conn.getresponse()
        return reply.status, reply.read().decode("utf-8", "replace")
    finally:
        conn.close()


def state(port):
    status, body = get(port, "/vcontroller.json")
    return json.loads(body) if status == 200 else {}


def wait_for(what, probe, deadline=STEP_DEADLINE):
    """Polls probe until it gives a true value; records a failure at the
    deadline. Returns the last value."""
    end = time.monotonic() + deadline
    value = probe()
    while not value and time.monotonic() < end:
        time.sleep(0.05)
        value = probe()
    check(bool(value), what)
    return value


class Harness:
    """zemplayer-harness serving the web remote on a free loopback port."""

    def __init__(self, harness, home, library):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        script = "load; web-library %s; web-remote on 0; web-serve 600; quit" % library
        self.proc = subprocess.Popen([harness, "--home", home, "-c", script], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.port = 0
        self.lines = []
        self.errors = []
        found = threading.Event()

        def read():
            for line in self.proc.stdout:
                self.lines.append(line)
                if line.startswith("{"):
                    try:
                        event = json.loads(line)
                    except ValueError:
                        continue
                    if event.get("event") == "web":
                        self.port = event.get("port", 0) if event.get("running") else -1
                        found.set()
            found.set()

        self.readers = [threading.Thread(target=read, daemon=True),
                        threading.Thread(target=lambda: self.errors.extend(self.proc.stderr), daemon=True)]
        for reader in self.readers:
            reader.start()
        found.wait(30)
        if self.port <= 0:
            self.stop()
            print("FAIL: the web remote did not start:", "".join(self.lines[-5:]))
            sys.exit(1)

    def stop(self):
        """Quits the harness; true when it ended cleanly."""
        # SIGINT ends the serving verb: the harness goes on to its quit and
        # ends as it would (the sanitizer build reports in its exit status).
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        for reader in self.readers:
            reader.join(10)
        return self.proc.returncode == 0


class Browser:
    """Headless Chromium with one page, spoken to over its DevTools socket.
    Dialogs, console messages and script errors are collected as they come."""

    def __init__(self, chromium, profile, hosts):
        args = [chromium, "--headless=new", "--remote-debugging-port=0", "--user-data-dir=" + profile,
                "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--no-proxy-server",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions", "--no-pings", "--disable-domain-reliability",
                "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
                # Only this machine's addresses resolve: nothing leaves it.
                "--host-resolver-rules=MAP * ~NOTFOUND" + "".join(", EXCLUDE " + h for h in hosts),
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, "DevToolsActivePort")
        end = time.monotonic() + 30
        while not os.path.exists(port_file) and time.monotonic() < end and self.proc.poll() is None:
            time.sleep(0.05)
        port = 0
        try:
            with open(port_file) as f:
                port = int(f.readline())
        except (OSError, ValueError):
            pass
        if port == 0:
            self.stop()
            skip("chromium did not open its DevTools port")
        targets = []
        while not targets and time.monotonic() < end:
            status, body = get(port, "/json/list")
            targets = [t for t in json.loads(body) if t.get("type") == "page"] if status == 200 else []
        if not targets:
            self.stop()
            skip("chromium shows no page")
        self.ws = websocket.create_connection(targets[0]["webSocketDebuggerUrl"], timeout=STEP_DEADLINE,
                                              suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.dialogs = []
        self.errors = []
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable")

    def stop(self):
        if getattr(self, "ws", None) is not None:
            self.ws.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)

    def note(self, event):
        method = event.get("method", "")
        params = event.get("params", {})
        if method == "Page.javascriptDialogOpening":
            self.dialogs.append(params.get("message", ""))
            # Dismissed so the page does not hang on it.
            self.send("Page.handleJavaScriptDialog", {"accept": False})
        elif method == "Runtime.exceptionThrown":
            self.errors.append(json.dumps(params.get("exceptionDetails", {}))[:300])
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.errors.append("console: " + json.dumps(params.get("args", []))[:300])
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            self.errors.append("log: %s %s" % (entry.get("text", ""), entry.get("url", "")))
        self.events.append(method)

    def send(self, method, params=None):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        return self.next_id

    def call(self, method, params=None):
        wanted = self.send(method, params)
        end = time.monotonic() + STEP_DEADLINE
        while time.monotonic() < end:
            message = json.loads(self.ws.recv())
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.note(message)
        raise RuntimeError(method + ": no answer")

    def pump(self, seconds):
        """Takes the events that come within the time."""
        end = time.monotonic() + seconds
        self.ws.settimeout(0.05)
        try:
            while time.monotonic() < end:
                try:
                    message = json.loads(self.ws.recv())
                except websocket.WebSocketTimeoutException:
                    continue
                if "method" in message:
                    self.note(message)
        finally:
            self.ws.settimeout(STEP_DEADLINE)

    def eval(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"].get("text")))
        return result.get("result", {}).get("value")

    def wait(self, what, expression, deadline=STEP_DEADLINE):
        """Polls a page expression until it is true (or the deadline)."""
        def probe():
            self.pump(0.05)
            try:
                return self.eval(expression)
            except RuntimeError:
                return None  # the page is being replaced
        return wait_for(what, probe, deadline)

    def load(self, url):
        self.events.clear()
        self.call("Page.navigate", {"url": url})
        self.wait("%s loads" % url, "document.readyState === 'complete' && location.href === %s" % json.dumps(url))


def js(value):
    return json.dumps(value)


def check_library(browser, port, base):
    browser.load(base + "/libfolder")
    browser.wait("/libfolder lists the folder %r at the top" % FOLDER,
                 "[...document.querySelectorAll('#list button.folder')].some(b => b.textContent === %s)" % js(FOLDER))
    browser.eval("[...document.querySelectorAll('#list button.folder')].find(b => b.textContent === %s).click()"
                 % js(FOLDER))
    names = browser.wait("/libfolder lists the movies of /%s" % FOLDER,
                         "(() => { const n = [...document.querySelectorAll('#list button.movie')]"
                         ".map(b => b.textContent); return n.length >= 2 ? n : null; })()")
    names = names or []
    check(CLIP_NAME in names and XSS_NAME in names, "the listing shows both names as text: %r" % names)
    check(browser.eval("document.querySelectorAll('main img').length") == 0,
          "no element was made from a listed name")
    check(browser.eval("document.getElementById('path').textContent") == "ライブラリ / " + FOLDER,
          "the folder path is shown")
    browser.eval("[...document.querySelectorAll('#list button.movie')].find(b => b.textContent === %s).click()"
                 % js(CLIP_NAME))
    browser.wait("a click on the movie goes to /rc", "location.pathname === '/rc'")
    now = wait_for("the clicked movie is open", lambda: state(port).get("file") == CLIP_NAME and state(port))
    if now:
        check(now.get("folder") == "/" + FOLDER, "the open movie's folder: %r" % now.get("folder"))
        check(now.get("inplay") == "1", "the movie plays after its open")


def check_remote(browser, port, base):
    browser.load(base + "/rc")
    browser.wait("/rc shows the open file", "document.getElementById('file').textContent === %s" % js(CLIP_NAME))
    inplay = state(port).get("inplay")
    browser.wait("/rc shows the state the player reports (inplay %s)" % inplay,
                 "document.getElementById('state').dataset.playing === %s" % js(inplay))
    for button, inplay in (("play", "1"), ("pause", "0"), ("play", "1"), ("pause", "0")):
        browser.eval("document.querySelector('button[data-cmd=\"%s\"]').click()" % button)
        wait_for("after the %s button /vcontroller.json has inplay %s" % (button, inplay),
                 lambda: state(port).get("inplay") == inplay)
        browser.wait("/rc shows the state after the %s button" % button,
                     "document.getElementById('state').dataset.playing === %s" % js(inplay))
        check(browser.eval("document.querySelector('button[data-cmd=\"%s\"]').getAttribute('aria-pressed')"
                           % button) == "true", "the %s button shows itself pressed" % button)


def check_options(browser, port, base):
    # From the player to the page: a word set over HTTP shows in the choices.
    word = (5 << 20) | (7 << 16) | (1 << 12) | (2 << 8) | (1 << 4) | 0
    status, _ = get(port, "/setoption.json?D=%d" % word)
    check(status == 200, "/setoption.json answers")
    browser.load(base + "/option")
    shown = browser.wait("/option shows the player's options",
                         "(() => { const v = ['speed','volume','ratio','aspect','autovolume','stereo']"
                         ".map(id => document.getElementById(id).value); return v[0] === '5' ? v : null; })()")
    check(shown == ["5", "7", "1", "2", "1", "0"], "the choices the page shows: %r" % shown)
    # From the page to the player: changes made one right after the other
    # (as fast fingers make them) all arrive, the last word wins, and the
    # page keeps showing them.
    browser.eval("(() => { for (const [id, v] of [['volume', '9'], ['stereo', '1'], ['volume', '3'],"
                 " ['ratio', '3'], ['ratio', '1']]) { const s = document.getElementById(id); s.value = v;"
                 " s.dispatchEvent(new Event('change', {bubbles: true})); } })()")
    expected = (5 << 20) | (3 << 16) | (1 << 12) | (2 << 8) | (1 << 4) | 1

    def option():
        status, body = get(port, "/getoption.json")
        return status == 200 and json.loads(body).get("optionval") == str(expected)
    wait_for("the page's changes reach the player as %d" % expected, option)
    browser.wait("the page keeps the choices made",
                 "['speed','volume','ratio','aspect','autovolume','stereo'].map(id => document.getElementById(id)"
                 ".value).join() === '5,3,1,2,1,1'")
    browser.load(base + "/option")
    again = browser.wait("/option shows the changed options after a reload",
                         "(() => { const v = ['speed','volume','ratio','aspect','autovolume','stereo']"
                         ".map(id => document.getElementById(id).value); return v[1] === '3' ? v : null; })()")
    check(again == ["5", "3", "1", "2", "1", "1"], "the choices after the reload: %r" % again)


def check_markup_name(browser, port, base):
    # Opened the way the library page opens it, then shown by /rc.
    browser.load(base + "/libfolder#" + "%2F" + FOLDER)
    browser.wait("the listing of /%s" % FOLDER,
                 "[...document.querySelectorAll('#list button.movie')].some(b => b.textContent.startsWith(%s))"
                 % js(XSS_NAME))
    browser.eval("[...document.querySelectorAll('#list button.movie')].find(b => b.textContent.startsWith(%s))"
                 ".click()" % js(XSS_NAME))
    browser.wait("a click on the markup-named movie goes to /rc", "location.pathname === '/rc'")
    browser.wait("/rc shows the markup name as text",
                 "document.getElementById('file').textContent === %s" % js(XSS_NAME))
    check(browser.eval("document.querySelectorAll('img').length") == 1, "/rc holds only its own image")
    # Time for an injected handler to fire, had one been made.
    browser.pump(1.0)
    check(state(port).get("file") == XSS_NAME, "the markup-named movie is the open one")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    harness = sys.argv[1]
    chromium = find_chromium()
    if chromium is None:
        skip("chromium is not installed")
    if shutil.which("ffmpeg") is None:
        skip("ffmpeg is not installed")
    with tempfile.TemporaryDirectory() as root:
        library = make_library(root)
        home = os.path.join(root, "home")
        os.makedirs(home)
        profile = os.path.join(root, "profile")
        os.makedirs(profile)
        server = Harness(harness, home, library)
        browser = None
        try:
            hosts = ["127.0.0.1"]
            own = own_address()
            if own:
                hosts.append(own)
            browser = Browser(chromium, profile, hosts)
            bases = ["http://%s:%d" % (h, server.port) for h in hosts]
            check_library(browser, server.port, bases[0])
            for base in bases:
                check_remote(browser, server.port, base)
            check_options(browser, server.port, bases[0])
            check_markup_name(browser, server.port, bases[-1])
        except (RuntimeError, OSError, websocket.WebSocketException) as e:
            check(False, "the browser session broke: %s" % e)
        finally:
            if browser is not None:
                try:
                    browser.pump(0.2)
                except (OSError, websocket.WebSocketException):
                    pass
                check(not browser.dialogs, "no page opened a dialog: %r" % browser.dialogs)
                check(not browser.errors, "no script error or console error: %r" % browser.errors)
                browser.stop()
            check(server.stop(), "the harness ends cleanly: %s" % "".join(server.errors[-20:]))
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("OK")
    return 0


def own_address():
    """The machine's own IPv4 address other than loopback, if it has one:
    the kind of address the player shows for the remote. Read from the
    interfaces (nothing is sent)."""
    try:
        listing = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"], capture_output=True,
                                 text=True, timeout=10).stdout
        for line in listing.splitlines():
            words = line.split()
            if "inet" in words:
                return words[words.index("inet") + 1].split("/")[0]
    except (OSError, subprocess.SubprocessError):
        pass
    return None


if __name__ == "__main__":
    sys.exit(main())
