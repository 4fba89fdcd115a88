"""Reading a page in a headless Chromium through its DevTools protocol: the
browser is started with --user-data-dir=PROFILE and --remote-debugging-port=0
and writes the port it chose into PROFILE/DevToolsActivePort."""
import json
import os
import time
import urllib.request


def page_socket(profile, url_part, deadline):
    """A websocket to the first page whose address contains `url_part`;
    None when the browser or the page cannot be reached before `deadline`."""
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
    return websocket.create_connection(target, timeout=30)


def evaluate(ws, expression, call_id=1):
    """The value of a JavaScript expression in the page (None for an
    exception or a value that is not a plain one)."""
    ws.send(json.dumps({"id": call_id, "method": "Runtime.evaluate", "params": {"expression": expression}}))
    while True:
        answer = json.loads(ws.recv())
        if answer.get("id") == call_id:
            return answer.get("result", {}).get("result", {}).get("value")
