"""A page of a headless Chromium read through the DevTools protocol."""
import json
import math
import os
import time
import urllib.request


def page_evaluator(profile, url_part, deadline):
    """(evaluate, close) for the browser's page whose address holds
    `url_part`: evaluate(expression) gives the expression's value; None when
    the browser cannot be reached by `deadline`."""
    import websocket

    port_file = os.path.join(profile, "DevToolsActivePort")
    while not os.path.exists(port_file) and time.monotonic() < deadline:
        time.sleep(0.1)
    if not os.path.exists(port_file):
        return None
    with open(port_file) as f:
        debug_port = int(f.readline())
    target = None
    while target is None and time.monotonic() < deadline:
        with urllib.request.urlopen("http://127.0.0.1:%d/json" % debug_port, timeout=5) as reply:
            pages = [t for t in json.load(reply) if t.get("type") == "page" and url_part in t.get("url", "")]
        target = pages[0]["webSocketDebuggerUrl"] if pages else None
        if target is None:
            time.sleep(0.1)
    if target is None:
        return None
    ws = websocket.create_connection(target, timeout=30)
    calls = [0]

    def evaluate(expression):
        calls[0] += 1
        ws.send(json.dumps({"id": calls[0], "method": "Runtime.evaluate", "params": {"expression": expression}}))
        while True:
            answer = json.loads(ws.recv())
            if answer.get("id") == calls[0]:
                return answer.get("result", {}).get("result", {}).get("value")

    return evaluate, ws.close


def start_chromium(browser, profile, url, allow="127.0.0.1"):
    """A headless Chromium showing `url`, resolving no address but `allow`
    (loopback by default), its debugging port written into `profile`."""
    import subprocess

    command = [browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--user-data-dir=" + profile, "--autoplay-policy=no-user-gesture-required",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-default-apps", "--no-default-browser-check", "--disable-domain-reliability",
               "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE " + allow, "--mute-audio", "--remote-debugging-port=0",
               url]
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# The resource timing of a page that polls: the browser keeps 250 entries
# unless told to keep more, and a page polling ten times a second for a
# minute makes 600.
KEEP_RESOURCE_TIMING = "performance.setResourceTimingBufferSize(100000)"


def poll_times(path_part):
    """An expression giving, for each of the page's requests whose address
    holds `path_part`, when it started and when its answer was in (ms)."""
    return ("performance.getEntriesByType('resource').filter(e => e.name.indexOf('%s') >= 0)"
            ".map(e => [e.startTime, e.responseEnd])" % path_part)


def away_times(polls):
    """Milliseconds a polling page had no poll waiting at the server: from
    each answer to the next poll."""
    return [b[0] - a[1] for a, b in zip(polls, polls[1:])]


def blocks_missed_away(away, block_ms):
    """Blocks the page could not have seen for being away: a server that
    keeps the newest block only may have replaced one while a page was away
    for longer than half a block, and one more for each further block
    period. A loaded machine keeps a starved browser away; the page's own
    pace is judged apart (polls_again_at_once)."""
    return sum(int(math.ceil(a / block_ms)) for a in away if a > block_ms / 2)


def polls_again_at_once(away, limit_ms=25.0):
    """(judgement, the tenth of the waits that were quickest, in ms): a page
    that asks again at once does so quickly at least at times, however
    starved the browser; a page that waits between polls never does."""
    if not away:
        return False, None
    quick = sorted(away)[len(away) // 10]
    return quick < limit_ms, quick
