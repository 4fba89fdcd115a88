#!/usr/bin/env python3
"""The link half of scripts/check-layers.py on small build folders made
here: a compile_commands.json naming real sources of the tree (so that each
target is production code or a test, as the tree says) and a build.ninja
with the link statements CMake's Ninja generator writes. Each case says
which links the check must refuse."""

import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")

# Targets: name -> (output in the build folder, a source of the tree).
TARGETS = {
    "zem_capture_widgets": ("capture/libzem_capture_widgets.a", "capture/widgets/DlgCapture.cpp"),
    "zem_player_widgets": ("player/widgets/libzem_player_widgets.a", "player/widgets/DlgEqu.cpp"),
    "zem_player_core": ("player/libzem_player_core.a", "player/PlayerConfig.cpp"),
    "zem_library_sound": ("library/sound/libzem_library_sound.a", "library/sound/SoundChain.cpp"),
    "zem_editor": ("editor/libzem_editor.a", "editor/core/ExportEngine.cpp"),
    "screnvo": ("desktop/screnvo", "desktop/app/main.cpp"),
    "capture_widgets_tests": ("capture/capture_widgets_tests", "capture/widgets/tests/dlgcapture_test.cpp"),
}

CASES = [
    # (what, {target: [targets it links]}, refused links as "from -> to")
    ("a program's library over the shared library", {"zem_capture_widgets": ["zem_library_sound"]}, []),
    ("one program's widgets over another's", {"zem_capture_widgets": ["zem_player_widgets", "zem_library_sound"]},
     ["capture/zem_capture_widgets -> player/widgets/zem_player_widgets"]),
    ("a program's executable over another program's core", {"screnvo": ["zem_player_core"]},
     ["desktop/screnvo -> player/zem_player_core"]),
    ("the shared library over a program", {"zem_library_sound": ["zem_editor"]},
     ["library/sound/zem_library_sound -> editor/zem_editor"]),
    ("a test program may link what it tests", {"capture_widgets_tests": ["zem_capture_widgets", "zem_player_widgets"]},
     []),
    ("a program's own libraries", {"zem_player_widgets": ["zem_player_core"]}, []),
]


def write_build(folder, links):
    entries = []
    for name, (out, src) in TARGETS.items():
        obj = os.path.dirname(out) + "/CMakeFiles/" + name + ".dir/" + os.path.basename(src) + ".o"
        entries.append({"directory": folder, "file": os.path.join(ROOT, src),
                        "command": "c++ -c " + os.path.join(ROOT, src) + " -o " + obj})
    with open(os.path.join(folder, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    lines = []
    for name, (out, src) in TARGETS.items():
        obj = os.path.dirname(out) + "/CMakeFiles/" + name + ".dir/" + os.path.basename(src) + ".o"
        kind = "STATIC_LIBRARY" if out.endswith(".a") else "EXECUTABLE"
        rule = "CXX_%s_LINKER__%s_RelWithDebInfo" % (kind, name)
        deps = " ".join(TARGETS[d][0] for d in links.get(name, []))
        lines.append("# Link build statements for %s target %s" % (kind, name))
        lines.append("")
        lines.append("build %s: %s %s%s" % (out, rule, obj, (" || " + deps) if deps else ""))
        lines.append("  OBJECT_DIR = x")
        lines.append("")
    with open(os.path.join(folder, "build.ninja"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    failures = 0
    for what, links, refused in CASES:
        with tempfile.TemporaryDirectory() as folder:
            write_build(folder, links)
            allow = os.path.join(folder, "allow.txt")
            open(allow, "w").close()
            run = subprocess.run([sys.executable, CHECK, "--build", folder, "--allow", allow],
                                 capture_output=True, text=True, timeout=120)
            found = sorted(line.split(": error: links ")[0] + " -> " + line.split(": error: links ")[1].split(":")[0]
                           for line in run.stdout.splitlines() if ": error: links " in line)
            ok = found == sorted(refused) and (run.returncode != 0) == bool(refused)
            print("%s: %s" % ("ok" if ok else "FAILED", what))
            if not ok:
                failures += 1
                print("  expected %s, found %s (exit %d)\n%s" % (refused, found, run.returncode, run.stdout))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
