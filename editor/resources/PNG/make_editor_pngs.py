#!/usr/bin/env python3
"""Draws ZEMCut's control-bar button images into this folder (our own line
art; run again after changing a shape). Shares the shape helpers and the
play, stop and speaker faces with ZEMPlayer's generator.

Faces by state: disable (dim), normal, highlight (bright symbol), push
(dark face, shifted a pixel). Mark buttons: 1 = mark not set (outline
bracket), 2 = mark set (filled bracket with a dot).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

from make_player_pngs import STATES, button, polygon, rect, render, speaker, write_png  # noqa: E402


def rounded_face(w, h, state):
    ring_c, face_c, sym_c, o = STATES[state]
    return [(rect(0.5 + o, 0.5 + o, w - 1.5 + o, h - 1.5 + o), ring_c),
            (rect(1.5 + o, 1.5 + o, w - 2.5 + o, h - 2.5 + o), face_c)], sym_c, o


def step_button(forward, state):
    """24 x 16: a triangle against a bar (next item or previous item)."""
    layers, sym, o = rounded_face(24, 16, state)
    if forward:
        layers += [(polygon([(7 + o, 3.5 + o), (7 + o, 12.5 + o), (14 + o, 8 + o)]), sym),
                   (rect(14.5 + o, 3.5 + o, 16.5 + o, 12.5 + o), sym)]
    else:
        layers += [(polygon([(17 + o, 3.5 + o), (17 + o, 12.5 + o), (10 + o, 8 + o)]), sym),
                   (rect(7.5 + o, 3.5 + o, 9.5 + o, 12.5 + o), sym)]
    return render(24, 16, layers)


def mark_button(start, is_set, state):
    """24 x 24: a bracket opening to the right (start) or left (end)."""
    layers, sym, o = rounded_face(24, 24, state)
    x0 = 8 if start else 14
    foot = (x0, 16, x0 + 6, 18) if start else (x0 - 4, 16, x0 + 2, 18)
    layers += [(rect(x0 + o, 5 + o, x0 + 2 + o, 18 + o), sym),
               (rect(foot[0] + o, foot[1] + o, foot[2] + o, foot[3] + o), sym)]
    if is_set:
        cx = 15 if start else 9
        layers += [(rect(cx - 2 + o, 7 + o, cx + 2 + o, 11 + o), (240, 80, 80, 255))]
    return render(24, 24, layers)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    os.makedirs(out, exist_ok=True)

    def save(name, w, h, data):
        write_png(os.path.join(out, name), w, h, data)

    for symbol in ("play", "stop"):
        for state in STATES:
            save("%s_%s.png" % (symbol, state), 48, 48, button(symbol, state))
    for forward, name in ((True, "next"), (False, "before")):
        for state in STATES:
            save("%s_%s.png" % (name, state), 24, 16, step_button(forward, state))
    for start, name in ((True, "start"), (False, "end")):
        save("%s_disable.png" % name, 24, 24, mark_button(start, False, "disable"))
        for state in ("normal", "highlight", "push"):
            for is_set in (False, True):
                save("%s_%s%d.png" % (name, state, 2 if is_set else 1), 24, 24, mark_button(start, is_set, state))
    for highlight in (False, True):
        for muted in (False, True):
            name = "speaker_%s%d.png" % ("highlight" if highlight else "normal", 2 if muted else 1)
            save(name, 16, 16, speaker(muted, highlight))


if __name__ == "__main__":
    main()
