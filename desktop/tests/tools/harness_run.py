"""What the harness checks share: running screnvo-harness on a script of
verbs with its JSON event lines parsed, and the list of failed checks."""
import json
import os
import subprocess
import sys

LIMIT_S = 60
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run_harness(harness, home, script, env_extra=None, preexec_fn=None):
    """Exit status, events and stderr of one run (at most LIMIT_S)."""
    env = dict(os.environ)
    env.update(env_extra or {})
    p = subprocess.run([harness, "--home", home, "-c", script], capture_output=True, text=True,
                       timeout=LIMIT_S, env=env, preexec_fn=preexec_fn)
    events = [json.loads(line) for line in p.stdout.splitlines() if line.startswith("{")]
    return p.returncode, events, p.stderr


def finish():
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)
