"""A page of a headless Chromium read through the DevTools protocol."""
import json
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
