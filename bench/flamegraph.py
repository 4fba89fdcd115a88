#!/usr/bin/env python3
"""Folds the call stacks of `perf script` output and draws them as a flame graph.

    perf record -g ... (or --call-graph dwarf)
    perf script --no-inline | bench/flamegraph.py --folded JOB.folded --svg JOB.svg > JOB.txt

Writes the folded stacks (one "frame;frame;frame count" line per distinct stack,
the outermost frame first), an SVG where each box is a frame whose width is its
share of the samples, coloured by module (our code, libavcodec, x264, the other
FFmpeg libraries, the C and C++ runtime, the kernel), and prints a summary: the
top functions by inclusive and by self share, and the share of each thread and
each module. Each stack starts with its thread's name (digits at the end
dropped, so that the workers of one pool make one tower). Python 3 standard
library only.
"""

import argparse
import html
import os
import re
import subprocess
import sys
import zlib
from collections import Counter
from dataclasses import dataclass, field

# Module groups: the SVG colour (hue, saturation %) and their order in the legend.
GROUPS = {
    "ours": (18, 90),
    "libavcodec": (210, 70),
    "x264": (275, 55),
    "ffmpeg libs": (185, 60),
    "libc/c++": (110, 45),
    "kernel": (35, 25),
    "other": (55, 50),
}
FFMPEG_LIBS = ("libavformat", "libavutil", "libswscale", "libswresample", "libavfilter", "libavdevice")
RUNTIME_LIBS = ("libc", "libm", "libstdc++", "libgcc_s", "ld-linux", "libpthread", "libdl", "vdso")
SYSTEM_DIRS = ("/usr/", "/lib/", "/lib64/", "/opt/", "/snap/")

HEADER = re.compile(r"^(.+?)\s+(?:\d+/)?(\d+)(?:\s|$)")
# The symbol may hold " (" itself (C++ argument lists), the module never does.
FRAME = re.compile(r"^\s*[0-9a-fA-F]+\s+(.*)\s+\(([^()]*)\)\s*$")
OFFSET = re.compile(r"\+0x[0-9a-fA-F]+$")
THREAD = ""  # the module of the thread name frame at the bottom of each stack
STARTS = {"_start", "clone", "clone3", "start_thread"}


def library(dso):
    """The library's name without folder and version: libavcodec.so.59.37.100 -> libavcodec."""
    if dso.startswith("["):
        return "kernel" if dso.startswith("[kernel") else dso.strip("[]")
    return re.sub(r"\.so(\.[0-9.]+)?$", "", os.path.basename(dso))


def group(dso):
    """The colour group of a module; programs outside the system folders are ours."""
    lib = library(dso)
    if lib in ("kernel", "libavcodec"):
        return lib
    if lib.startswith("libx264"):
        return "x264"
    if lib in FFMPEG_LIBS:
        return "ffmpeg libs"
    if lib in RUNTIME_LIBS or lib.startswith("ld-linux"):
        return "libc/c++"
    if dso.startswith("/") and not dso.startswith(SYSTEM_DIRS):
        return "ours"
    return "other"


@dataclass
class Profile:
    # Stacks of (name, module) frames, outermost first: samples.
    stacks: Counter = field(default_factory=Counter)
    threads: Counter = field(default_factory=Counter)  # "name (tid N)": samples

    @property
    def total(self):
        return sum(self.stacks.values())


def demangle(names):
    """Maps each mangled C++ name among names to its demangled form (perf may lack a demangler)."""
    mangled = sorted(n for n in names if n.startswith("_Z"))
    if not mangled:
        return {}
    try:
        out = subprocess.run(["c++filt"], input="\n".join(mangled) + "\n", capture_output=True, text=True,
                             check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return {}
    return dict(zip(mangled, out)) if len(out) == len(mangled) else {}


def parse(lines, thread_frames=True):
    """Reads perf script text: a header line per sample, then its frames innermost first."""
    raw, threads = Counter(), Counter()

    def finish(head, frames):
        if head is None or not frames:
            return
        comm, tid = head
        frames.reverse()
        if thread_frames:
            # Digits at the end dropped, so that the workers of one pool make one tower.
            frames.insert(0, (re.sub(r"[-_: ]?\d+$", "", comm) or comm, THREAD))
        raw[tuple(frames)] += 1
        threads["%s (tid %s)" % (comm, tid)] += 1

    head, frames = None, []
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            finish(head, frames)
            head, frames = None, []
        elif not line[0].isspace():
            finish(head, frames)
            m = HEADER.match(line)
            head, frames = ((m.group(1), m.group(2)) if m else (line.split()[0], "?")), []
        elif head is not None:
            m = FRAME.match(line)
            if not m:
                continue
            sym, dso = OFFSET.sub("", m.group(1)), m.group(2)
            if sym == "[unknown]":
                sym = "[%s]" % (os.path.basename(dso) if dso != "[unknown]" else "unknown")
            frame = (sym.replace(";", ":"), dso)
            # An unwinder lost in code without frame information repeats one unknown frame.
            if frames and frames[-1] == frame and sym.startswith("["):
                continue
            frames.append(frame)
    finish(head, frames)

    names = demangle({name for stack in raw for name, _ in stack})
    profile = Profile(threads=threads)
    for stack, count in raw.items():
        profile.stacks[tuple((names.get(n, n), d) for n, d in stack)] += count
    return profile


def write_folded(profile, out):
    folded = Counter()
    for stack, count in profile.stacks.items():
        folded[";".join(name for name, _ in stack)] += count
    for line, count in sorted(folded.items()):
        out.write("%s %d\n" % (line, count))


def label(frame):
    name, dso = frame
    return name if dso == THREAD else "%s [%s]" % (name, library(dso))


def functions(stack):
    return [f for f in stack if f[1] != THREAD]


def summary(profile, top=15, title=""):
    total = profile.total
    inclusive, self_, libs = Counter(), Counter(), Counter()
    for stack, count in profile.stacks.items():
        funcs = functions(stack)
        for f in set(funcs):
            inclusive[label(f)] += count
        if funcs:
            self_[label(funcs[-1])] += count
            dso = funcs[-1][1]
            libs["%s (%s)" % (library(dso), group(dso))] += count

    def pct(n):
        return 100.0 * n / total if total else 0.0

    def table(heading, counts, shared_out=True):
        """The top entries; when counts share out the samples, the rest on one line."""
        lines = [heading]
        ranked = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))  # ties by name: same text each run
        for name, count in ranked[:top]:
            lines.append("  %6.2f%% %8d  %s" % (pct(count), count, name if len(name) <= 120 else name[:117] + "..."))
        rest = sum(c for _, c in ranked[top:])
        if shared_out and rest:
            lines.append("  %6.2f%% %8d  (%d more)" % (pct(rest), rest, len(counts) - top))
        return lines + [""]

    # Stacks the unwinder followed to the start of their thread; the rest hang
    # from whatever frame it stopped at (no frame information, stack copy too short).
    whole = sum(c for s, c in profile.stacks.items() if any(n in STARTS for n, _ in s))
    lines = ["%s%d samples, %.1f%% with whole stacks" % (title + ": " if title else "", total, pct(whole)), ""]
    lines += table("Top %d functions by inclusive share (the function and what it calls):" % top, inclusive, False)
    lines += table("Top %d functions by self share (samples in the function itself):" % top, self_)
    lines += table("Share per thread:", profile.threads)
    lines += table("Share per module (self samples):", libs)
    return "\n".join(lines)


@dataclass
class Node:
    frame: tuple
    count: int = 0
    children: dict = field(default_factory=dict)


def tree(profile):
    root = Node(("all", THREAD))
    for stack, count in profile.stacks.items():
        root.count += count
        node = root
        for frame in stack:
            node = node.children.setdefault(frame, Node(frame))
            node.count += count
    return root


def colour(frame):
    """A stable colour per name, in its module group's hue; grey for the root and the threads."""
    name, dso = frame
    if dso == THREAD:
        return "rgb(200,200,200)"
    hue, sat = GROUPS[group(dso)]
    h = zlib.crc32(name.encode())
    return "hsl(%d,%d%%,%d%%)" % (hue + (h % 21) - 10, sat, 55 + (h >> 8) % 20)


def write_svg(profile, out, title="Flame graph", width=1200, row=16, min_width=0.3):
    root = tree(profile)
    total = max(root.count, 1)
    scale = (width - 20) / total

    boxes = []  # (x, depth, width, node)

    def place(node, x, depth):
        w = node.count * scale
        if w < min_width:
            return
        boxes.append((x, depth, w, node))
        for child in sorted(node.children.values(), key=lambda n: n.frame):
            place(child, x, depth + 1)
            x += child.count * scale

    place(root, 10.0, 0)
    depth = max(b[1] for b in boxes) + 1
    top, bottom = 60, 10
    height = top + depth * row + bottom

    group_share = Counter()
    for stack, count in profile.stacks.items():
        funcs = functions(stack)
        if funcs:
            group_share[group(funcs[-1][1])] += count

    e = html.escape
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
              'font-family="Verdana, sans-serif" font-size="12">\n' % (width, height, width, height))
    out.write('<rect width="100%" height="100%" fill="#f8f8f4"/>\n')
    out.write('<text x="%d" y="22" text-anchor="middle" font-size="17">%s</text>\n' % (width // 2, e(title)))
    x = 10
    for name, (hue, sat) in GROUPS.items():
        text = "%s %.1f%%" % (name, 100.0 * group_share[name] / total)
        out.write('<rect x="%d" y="34" width="12" height="12" fill="hsl(%d,%d%%,62%%)"/>'
                  '<text x="%d" y="45">%s</text>\n' % (x, hue, sat, x + 16, e(text)))
        x += 22 + 7 * len(text)
    out.write('<text x="%d" y="45" text-anchor="end">%d samples, self share by module</text>\n'
              % (width - 10, root.count))
    for x, d, w, node in boxes:
        y = height - bottom - (d + 1) * row
        name = node.frame[0]
        tip = "%s (%d samples, %.2f%%)" % (label(node.frame), node.count, 100.0 * node.count / total)
        out.write('<g><title>%s</title><rect x="%.2f" y="%d" width="%.2f" height="%d" fill="%s" rx="2"/>'
                  % (e(tip), x, y, w, row - 1, colour(node.frame)))
        chars = int((w - 6) / 7)
        if chars >= 3:
            text = name if len(name) <= chars else name[:chars - 2] + ".."
            out.write('<text x="%.2f" y="%d">%s</text>' % (x + 3, y + row - 4, e(text)))
        out.write("</g>\n")
    out.write("</svg>\n")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("input", nargs="?", default="-", help="perf script output (default: standard input)")
    ap.add_argument("--folded", help="write the folded stacks here")
    ap.add_argument("--svg", help="write the flame graph here")
    ap.add_argument("--title", default="", help="title of the graph and the summary")
    ap.add_argument("--top", type=int, default=15, help="functions in each summary table (15)")
    ap.add_argument("--no-threads", action="store_true", help="leave out the thread name frames")
    args = ap.parse_args(argv)

    if args.input == "-":
        profile = parse(sys.stdin, not args.no_threads)
    else:
        with open(args.input, encoding="utf-8", errors="replace") as f:
            profile = parse(f, not args.no_threads)
    if not profile.total:
        print("flamegraph.py: no samples with call stacks in the input", file=sys.stderr)
        return 1
    if args.folded:
        with open(args.folded, "w", encoding="utf-8") as f:
            write_folded(profile, f)
    if args.svg:
        with open(args.svg, "w", encoding="utf-8") as f:
            write_svg(profile, f, args.title or "Flame graph")
    sys.stdout.write(summary(profile, args.top, args.title))
    return 0


if __name__ == "__main__":
    sys.exit(main())
