"""What the harness checks share: failures collected as they come, and one
run of zemplayer-harness read as its JSON events."""
import json
import subprocess

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run_harness(harness, home, script, env=None, timeout=60):
    """Runs the script; returns the events and standard error."""
    proc = subprocess.run([harness, "--home", home, "-c", script], capture_output=True, text=True,
                          timeout=timeout, env=env)
    check(proc.returncode == 0, "harness exit status %d for %r: %s" % (proc.returncode, script, proc.stderr))
    events = []
    for line in proc.stdout.splitlines():
        try:
            events.append(json.loads(line))
        except ValueError:
            check(False, "not a JSON line: %r" % line)
    return events, proc.stderr
