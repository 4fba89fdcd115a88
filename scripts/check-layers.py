#!/usr/bin/env python3
"""Checks the include lines of the production sources against the folder
layers described in docs/overview.md.

  scripts/check-layers.py [--build DIR] [--allow FILE] [--write-allow]

Reads DIR/compile_commands.json (default: build/), follows every quoted and
angle include of each production source (and of the project headers they
reach) through that source's own include path, the way the compiler looks
a header up, and checks each include line:

  * layers: a folder includes only its own files and those of lower
    floors: media, then platform, then appframe, then library, then the
    programs (Screnvo's base below its servers, the recorder above them,
    the controller on top);
  * programs: no program includes another program's folders;
  * private headers: nothing outside a folder includes a header of its
    detail/ subfolder;
  * media uses neither Qt nor FFmpeg;
  * the trees that draw on images with Qt Gui alone (the editor's core and
    effects, the framework's drawing library, the player's core) are
    compiled without Qt Widgets: a Qt Widgets or OpenGL widgets include
    folder, or the framework's widget folder, in their include path means
    their library links the widgets (the include folders come with the
    link).

It also reads the build's target graph (DIR/build.ninja, as CMake's Ninja
generator writes it) and checks what each production target links: a
program's target links no library of another program, and a target of a
lower floor links none of a program (a library linked comes with its
headers, so such a link is an include waiting to happen). Tests, benchmarks,
fuzz targets and tools (a target none of whose sources is production code)
are outside this rule as they are outside the include rules.

Conditional inclusion is ignored (every include line counts), so the check
is a little stricter than the compiler and needs no preprocessor run: it
takes a second or two.

Lines listed in the allow-list (scripts/layers-allow.txt) are printed but do
not fail the check; an allow-list line that no longer occurs fails it, so
that the list only shrinks. --write-allow rewrites the list from today's
findings (for removing mended lines, never for adding new ones).

Last it refuses a mutable global outside a program's state files that
scripts/globals-allow.txt does not name with its reason (layers_globals.py
says what counts). --globals-only runs that part alone, on the sources,
without a build.
"""

import argparse
import json
import os
import re
import shlex
import sys

import layers_globals

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Folders of the tree, longest prefix first: (prefix, floor, program).
# A folder may include folders of a lower floor; a program's folders may
# include each other only as the program's own order allows (ORDER).
UNITS = [
    ("media/", 0, None),
    ("platform/", 1, None),
    ("appframe/", 2, None),
    ("library/", 3, None),
    ("converter/", 4, "converter"),
    ("player/", 4, "player"),
    ("editor/", 4, "editor"),
    # Screnvo: its base (records and interfaces shared by its three
    # folders), the servers above it, the recorder above them (it feeds
    # their streams), the controller on top.
    ("screnvo/", 3.5, "screnvo"),
    ("delivery/", 4, "screnvo"),
    ("capture/", 4.5, "screnvo"),
    ("desktop/", 5, "screnvo"),
]

# Trees outside the rules: tests, benchmarks, fuzz targets, demos, tools
# and generated files may reach wherever they test.
NOT_PRODUCTION = re.compile(r"(^|/)(tests|fuzz|bench|demo|tools|testsupport|scripts|build[^/]*)/")

# Sources (prefixes) built without Qt Widgets, and the include folders
# that only a link to the widgets brings.
NO_WIDGETS = ("editor/core/", "editor/effects/", "appframe/draw/", "player/core/")
WIDGETS_FOLDER = re.compile(r"(^|/)(QtWidgets|QtOpenGLWidgets|appframe/widgets)$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|q\w+\.h)$")
FFMPEG_HEADER = re.compile(r"^(libav\w*|libsw\w*|libpostproc)/")


def unit_of(rel):
    for prefix, floor, program in UNITS:
        if rel.startswith(prefix):
            return prefix.rstrip("/"), floor, program
    return None


def owner_of_detail(rel):
    """The folder that owns the detail/ folder rel lies in, or None."""
    parts = rel.split("/")
    if "detail" not in parts[:-1]:
        return None
    i = len(parts) - 2 - parts[:-1][::-1].index("detail")
    return "/".join(parts[:i])


def search_path(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    directory = entry.get("directory", ROOT)
    quote, normal = [], []
    i = 0
    while i < len(args):
        a = args[i]
        for flag, target in (("-iquote", quote), ("-I", normal), ("-isystem", normal)):
            if a == flag and i + 1 < len(args):
                target.append(os.path.normpath(os.path.join(directory, args[i + 1])))
                i += 1
                break
            if a.startswith(flag) and len(a) > len(flag):
                target.append(os.path.normpath(os.path.join(directory, a[len(flag):])))
                break
        i += 1
    return tuple(quote), tuple(normal)


class Scanner:
    def __init__(self):
        self.includes = {}
        self.resolved = {}

    def lines(self, path):
        if path not in self.includes:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            found = []
            for m in INCLUDE.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                found.append((m.group(1) == '"', m.group(2), line))
            self.includes[path] = found
        return self.includes[path]

    def resolve(self, includer, quoted, name, paths):
        key = (os.path.dirname(includer) if quoted else None, quoted, name, paths)
        if key not in self.resolved:
            dirs = ([os.path.dirname(includer)] + list(paths[0]) if quoted else []) + list(paths[1])
            hit = None
            for d in dirs:
                candidate = os.path.join(d, name)
                if os.path.isfile(candidate):
                    hit = os.path.normpath(candidate)
                    break
            self.resolved[key] = hit
        return self.resolved[key]


UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def sources_of(entries):
    """Each compiled source with its entry; a unity batch (a file CMake
    writes under Unity/ that includes its sources by absolute path) stands
    for the sources it includes, compiled with the batch's include paths."""
    for entry in entries:
        src = os.path.normpath(os.path.join(entry.get("directory", ROOT), entry["file"]))
        if os.sep + "Unity" + os.sep in src and os.path.basename(src).startswith("unity_"):
            with open(src, encoding="utf-8", errors="replace") as f:
                for inc in UNITY_INCLUDE.findall(f.read()):
                    yield entry, os.path.normpath(inc)
        else:
            yield entry, src


def find_violations(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    scanner = Scanner()
    edges = {}  # (includer rel, line, included rel or <name>) -> reason
    seen = set()
    root = ROOT + os.sep
    for entry, src in sources_of(entries):
        if not src.startswith(root):
            continue
        rel = src[len(root):]
        if NOT_PRODUCTION.search(rel) or unit_of(rel) is None:
            continue
        paths = search_path(entry)
        if rel.startswith(NO_WIDGETS):
            for d in paths[0] + paths[1]:
                if WIDGETS_FOLDER.search(d.replace(os.sep, "/")):
                    edges[(rel, 0, "<" + os.path.basename(d) + ">")] = "links Qt Widgets"
        stack = [src]
        while stack:
            path = stack.pop()
            if (path, paths) in seen:
                continue
            seen.add((path, paths))
            prel = path[len(root):]
            for quoted, name, line in scanner.lines(path):
                hit = scanner.resolve(path, quoted, name, paths)
                if hit is None or not hit.startswith(root):
                    reason = check_system(prel, name)
                    if reason:
                        edges[(prel, line, "<" + name + ">")] = reason
                    continue
                hrel = hit[len(root):]
                reason = check_edge(prel, hrel)
                if reason:
                    edges[(prel, line, hrel)] = reason
                if not NOT_PRODUCTION.search(hrel):
                    stack.append(hit)
    return edges


NINJA_ESCAPE = re.compile(r"\$(.)")
LINK_COMMENT = re.compile(r"^# Link build statements for (\w+) target (\S+)\s*$")
ORDER_PHONY = "cmake_object_order_depends_target_"


def ninja_words(text):
    """The words of a ninja build line, with $-escapes undone."""
    words, cur, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == "$" and i + 1 < len(text):
            cur.append(text[i + 1])
            i += 2
            continue
        if c == " ":
            if cur:
                words.append("".join(cur))
                cur = []
        else:
            cur.append(c)
        i += 1
    if cur:
        words.append("".join(cur))
    return words


def ninja_statements(path):
    """(target or None, outputs, rule, inputs, order-only inputs) of every
    build statement; the target is named by the comment CMake writes before
    a link statement."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = re.sub(r"\$\n[ \t]*", "", f.read())
    target = None
    for line in text.split("\n"):
        m = LINK_COMMENT.match(line)
        if m:
            target = m.group(2)
            continue
        if not line.startswith("build "):
            continue
        words = ninja_words(line[len("build "):])
        outs = []
        while words and not words[0].endswith(":"):
            outs.append(words.pop(0))
        if not words:
            continue
        last = words.pop(0)[:-1]
        if last:
            outs.append(last)
        outs = [o for o in outs if o != "|"]
        rule = words.pop(0) if words else ""
        inputs, order = [], []
        into = inputs
        for w in words:
            if w == "||":
                into = order
            elif w not in ("|", "|@"):
                into.append(w)
        yield target, outs, rule, inputs, order
        target = None


def object_of(entry):
    """The object file an entry of compile_commands.json writes (CMake
    before 3.26 gives no "output" field)."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    for i, a in enumerate(args[:-1]):
        if a == "-o":
            return args[i + 1]
    return None


def target_links(build, entries):
    """Each production target's folder and the targets it depends on
    directly: {target: (folder, [dependency, ...])}, and each target's
    folder. A target's folder is that of its output in the build folder,
    which mirrors the source folder that made it."""
    root = ROOT + os.sep
    production_objects = set()
    for entry, src in sources_of(entries):
        obj = entry.get("output") or object_of(entry)
        if not obj or not src.startswith(root):
            continue
        rel = src[len(root):]
        if unit_of(rel) is not None and not NOT_PRODUCTION.search(rel):
            production_objects.add(os.path.normpath(os.path.join(entry.get("directory", build), obj)))
    by_output, folder, deps, production = {}, {}, {}, set()
    for target, outs, rule, inputs, order in ninja_statements(os.path.join(build, "build.ninja")):
        if target is None or "_LINKER__" not in rule or not outs:
            continue
        out = outs[0]
        by_output[out] = target
        folder[target] = os.path.dirname(out)
        deps[target] = inputs + order
        if any(os.path.normpath(os.path.join(build, i)) in production_objects for i in inputs):
            production.add(target)
    links = {}
    for target in production:
        found = []
        for d in deps[target]:
            name = d[len(ORDER_PHONY):] if d.startswith(ORDER_PHONY) else by_output.get(d)
            if name and name != target and name in folder and name not in found:
                found.append(name)
        links[target] = found
    return links, folder, production


def find_link_violations(build):
    """Edges (folder/target, 0, folder/target) -> reason for the links that
    break the layers; None without a build.ninja."""
    build = os.path.abspath(build)
    if not os.path.exists(os.path.join(build, "build.ninja")):
        return None
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    links, folder, production = target_links(build, entries)
    edges = {}
    for target, found in links.items():
        su = unit_of(folder[target] + "/")
        if su is None:
            continue
        for dep in found:
            du = unit_of(folder[dep] + "/")
            if du is None or du[0] == su[0] or dep not in production:
                continue
            if du[2] is not None and du[2] != su[2]:
                reason = (su[2] or su[0]) + " links program " + du[2]
            elif du[1] >= su[1]:
                reason = su[0] + " links " + du[0] + ", not below it"
            else:
                continue
            edges[(folder[target] + "/" + target, 0, folder[dep] + "/" + dep)] = reason
    return edges


def check_system(src, name):
    unit = unit_of(src)
    if unit and unit[0] == "media":
        if QT_HEADER.match(name):
            return "media uses Qt"
        if FFMPEG_HEADER.match(name):
            return "media uses FFmpeg"
    return None


def check_edge(src, dst):
    su, du = unit_of(src), unit_of(dst)
    if su is None or du is None:
        return None
    owner = owner_of_detail(dst)
    if owner is not None and not src.startswith(owner + "/"):
        return "private header of " + owner + "/"
    if su[0] == du[0]:
        return None
    if du[2] is not None and du[2] != su[2]:
        return (su[2] or su[0]) + " includes program " + du[2]
    if du[1] >= su[1]:
        return su[0] + " includes " + du[0] + ", not below it"
    return None


def key_of(edge):
    src, _line, dst = edge
    return src + " -> " + dst


def read_allow(path):
    allowed = set()
    if os.path.exists(path):
        with open(path) as f:
            for raw in f:
                line = raw.split("#", 1)[0].strip()
                if line:
                    allowed.add(line)
    return allowed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--allow", default=os.path.join(ROOT, "scripts", "layers-allow.txt"))
    ap.add_argument("--write-allow", action="store_true")
    ap.add_argument("--globals-allow", default=os.path.join(ROOT, "scripts", "globals-allow.txt"))
    ap.add_argument("--globals-only", action="store_true")
    ap.add_argument("--root", default=ROOT, help="the tree whose globals are checked")
    opts = ap.parse_args()

    global_failures = layers_globals.check(opts.root, opts.globals_allow, unit_of, NOT_PRODUCTION, sys.stdout)
    if global_failures:
        print("check-layers: %d mutable globals outside the programs' state (see scripts/layers_globals.py)"
              % global_failures)
    if opts.globals_only:
        return 1 if global_failures else 0

    if not os.path.exists(os.path.join(opts.build, "compile_commands.json")):
        print("check-layers: no compile_commands.json in " + opts.build, file=sys.stderr)
        return 2
    edges = find_violations(opts.build)
    link_edges = find_link_violations(opts.build)
    if link_edges is None:
        print("check-layers: no build.ninja in %s, the links are not checked" % opts.build)
    else:
        edges.update(link_edges)
    found = {}
    for edge, reason in sorted(edges.items()):
        found.setdefault(key_of(edge), (edge, reason))

    if opts.write_allow:
        by_reason = {}
        for key, (_edge, reason) in found.items():
            by_reason.setdefault(reason, []).append(key)
        with open(opts.allow, "w") as f:
            f.write("# Include lines that break the folder layers today (scripts/check-layers.py).\n")
            f.write("# This list only shrinks: mend a line, then remove it here.\n")
            for reason in sorted(by_reason):
                f.write("\n# " + reason + "\n")
                for key in sorted(by_reason[reason]):
                    f.write(key + "\n")
        print("check-layers: %d lines written to %s" % (len(found), opts.allow))
        return 0

    allowed = read_allow(opts.allow)
    new = [k for k in found if k not in allowed]
    old = [k for k in found if k in allowed]
    stale = sorted(allowed - set(found))

    by_reason = {}
    for k in old:
        by_reason.setdefault(found[k][1], 0)
        by_reason[found[k][1]] += 1
    if old:
        print("check-layers: %d known include lines break the layers (allowed for now):" % len(old))
        for k in sorted(old):
            (src, line, _dst), reason = found[k]
            print("  %s:%d: %s [%s]" % (src, line, k.split(" -> ")[1], reason))
        for reason, n in sorted(by_reason.items()):
            print("  %4d  %s" % (n, reason))
    for k in sorted(new):
        (src, line, dst), reason = found[k]
        if " links " in reason:
            print("%s: error: links %s: %s" % (src, dst, reason))
        else:
            print("%s:%d: error: includes %s: %s" % (src, line, dst, reason))
    for k in stale:
        print("%s: error: mended, remove the line from the allow-list" % k)
    if new or stale or global_failures:
        print("check-layers: FAILED (%d new, %d stale allow-list lines, %d globals)"
              % (len(new), len(stale), global_failures))
        return 1
    print("check-layers: passed (%d allowed, none new)" % len(old))
    return 0


if __name__ == "__main__":
    sys.exit(main())
