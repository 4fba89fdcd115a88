#!/usr/bin/env python3
"""Where a build's time went, from ninja's own record (BUILD_DIR/.ninja_log).

    .ci/build-cost.py BUILD_DIR [--top N]

Sums the time of every step of the last build by target, and by kind of
step: the test programs' batches and own sources, the libraries' and
programs' ones, the precompiled headers, the links. Each step's time is its
wall time as ninja saw it; with no more jobs than cores free to them, that
is about its CPU time (a loaded machine inflates both alike).
"""
import argparse
import collections
import os
import re
import sys


def last_build(log_path):
    """The steps of the last build: output -> (start ms, end ms). A step with
    several outputs is logged once per output: it is kept once."""
    steps = {}
    with open(log_path, encoding="utf-8") as log:
        header = log.readline()
        if not header.startswith("# ninja log"):
            sys.exit(f"{log_path}: not a ninja log")
        prev_end = 0
        for line in log:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 5:
                continue
            start, end, output, digest = int(parts[0]), int(parts[1]), parts[3], parts[4]
            # A new build starts its clock again: keep only the last one.
            if end < prev_end:
                steps.clear()
            prev_end = end
            steps[output] = (start, end, digest)
    one = {}
    for output, (start, end, digest) in sorted(steps.items(), key=lambda kv: len(kv[0])):
        one.setdefault((start, end, digest), output)
    return {output: (start, end) for (start, end, _), output in one.items()}


def classify(output):
    """(target, kind) of one step's output."""
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", output) or re.search(r"([^/]+)_autogen/", output)
    target = m.group(1) if m else os.path.basename(output)
    if "_autogen/" in output or output.endswith("_autogen"):
        kind = "Qt's meta-object code (moc)"
    elif target.startswith("zem_pch_"):
        kind = "precompiled headers"
    elif not output.endswith((".o", ".gch", ".pch")):
        kind = "links and archives"
    elif re.search(r"(tests|xvfbtests)$", target):
        kind = "test programs: batches" if "/Unity/" in output else "test programs: own sources"
    else:
        kind = "libraries, programs: batches" if "/Unity/" in output else "libraries, programs: own sources"
    return target, kind


def mmss(ms):
    s = int(round(ms / 1000))
    return f"{s // 60}m{s % 60:02d}s"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--top", type=int, default=25)
    args = ap.parse_args()
    steps = last_build(os.path.join(args.build_dir, ".ninja_log"))
    if not steps:
        sys.exit("no steps in the log")
    by_kind = collections.Counter()
    by_target = collections.Counter()
    count = collections.Counter()
    for output, (start, end) in steps.items():
        target, kind = classify(output)
        by_kind[kind] += end - start
        by_target[target] += end - start
        count[kind] += 1
    total = sum(by_kind.values())
    span = max(e for _, e in steps.values()) - min(s for s, _ in steps.values())
    print(f"{len(steps)} steps, {mmss(total)} summed, {mmss(span)} from first start to last end")
    for kind, ms in by_kind.most_common():
        print(f"  {mmss(ms):>8} {100 * ms / total:5.1f} %  {kind} ({count[kind]} steps)")
    print(f"the {args.top} costliest targets:")
    for target, ms in by_target.most_common(args.top):
        print(f"  {mmss(ms):>8} {100 * ms / total:5.1f} %  {target}")
    print(f"the {args.top} costliest steps:")
    for output, (start, end) in sorted(steps.items(), key=lambda kv: kv[1][0] - kv[1][1])[: args.top]:
        print(f"  {mmss(end - start):>8}  {output}")


if __name__ == "__main__":
    main()
