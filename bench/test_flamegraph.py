#!/usr/bin/env python3
"""Checks bench/flamegraph.py on a made-up `perf script` sample: python3 bench/test_flamegraph.py"""

import contextlib
import io
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flamegraph  # noqa: E402

# Four samples in perf script's own layouts: the default header (with CPU,
# time, period and event) and the "-F comm,tid,ip,sym,dso" one; a C++ name
# holding " (" and parentheses; a name perf left mangled; an unwinder that
# repeats an unknown frame; a header without frames (no call graph).
SAMPLE = """\
zemconv 100 [002] 10.000001:     4000000 cpu-clock:ppp:
\tffffffff8166e2f1 clear_page_erms+0x7 ([kernel.kallsyms])
\t    7f0000001000 __memset_avx2+0x32 (/usr/lib/x86_64-linux-gnu/libc.so.6)
\t          529f4 std::_Function_handler<bool (unsigned char const*), Put(void const*)::{lambda(unsigned char const*)#1}>::_M_invoke+0x14 (/work/build/converter/zemconv)
\t          41000 main+0x20 (/work/build/converter/zemconv)
\t    7f0000002000 _start+0x10 (/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2)

zemconv 101
\t    7f0000003000 [unknown] (/usr/lib/x86_64-linux-gnu/libx264.so.164)
\t    7f0000003100 [unknown] (/usr/lib/x86_64-linux-gnu/libx264.so.164)
\t    7f0000004000 avcodec_send_frame+0x40 (/usr/lib/x86_64-linux-gnu/libavcodec.so.59.37.100)
\t          42000 _ZN7zemriff6Worker3RunEv+0x8 (/work/build/converter/zemconv)
\t    7f0000005000 clone3+0x2c (/usr/lib/x86_64-linux-gnu/libc.so.6)

zemconv 101
\t    7f0000003000 [unknown] (/usr/lib/x86_64-linux-gnu/libx264.so.164)
\t    7f0000004000 avcodec_send_frame+0x40 (/usr/lib/x86_64-linux-gnu/libavcodec.so.59.37.100)
\t          42000 _ZN7zemriff6Worker3RunEv+0x8 (/work/build/converter/zemconv)
\t    7f0000005000 clone3+0x2c (/usr/lib/x86_64-linux-gnu/libc.so.6)
zemconv 102 [003] 10.000002:     4000000 cpu-clock:ppp:
\t    7f0000003000 x264_8_trellis_coefn+0x10 (/usr/lib/x86_64-linux-gnu/libx264.so.164)
zemconv 103 [003] 10.000003:     4000000 cpu-clock:ppp:
"""

FIRST = "zemconv;_start;main;std::_Function_handler<bool (unsigned char const*), " \
    "Put(void const*)::{lambda(unsigned char const*)#1}>::_M_invoke;__memset_avx2;clear_page_erms 1"


class FlameGraphTest(unittest.TestCase):
    def setUp(self):
        self.profile = flamegraph.parse(io.StringIO(SAMPLE))

    def test_folds_equal_stacks_and_keeps_whole_names(self):
        out = io.StringIO()
        flamegraph.write_folded(self.profile, out)
        self.assertEqual(out.getvalue().splitlines(), [
            FIRST,
            "zemconv;clone3;zemriff::Worker::Run();avcodec_send_frame;[libx264.so.164] 2",
            "zemconv;x264_8_trellis_coefn 1",
        ])

    def test_modules_and_groups(self):
        frames = {name: dso for stack in self.profile.stacks for name, dso in stack}
        groups = {name: flamegraph.group(dso) for name, dso in frames.items() if dso}
        self.assertEqual(groups["clear_page_erms"], "kernel")
        self.assertEqual(groups["__memset_avx2"], "libc/c++")
        self.assertEqual(groups["main"], "ours")
        self.assertEqual(groups["avcodec_send_frame"], "libavcodec")
        self.assertEqual(groups["x264_8_trellis_coefn"], "x264")
        self.assertEqual(flamegraph.library(frames["avcodec_send_frame"]), "libavcodec")

    def test_summary_shares(self):
        self.assertEqual(flamegraph.summary(self.profile, top=2, title="job"), """\
job: 4 samples, 75.0% with whole stacks

Top 2 functions by inclusive share (the function and what it calls):
   50.00%        2  [libx264.so.164] [libx264]
   50.00%        2  avcodec_send_frame [libavcodec]

Top 2 functions by self share (samples in the function itself):
   50.00%        2  [libx264.so.164] [libx264]
   25.00%        1  clear_page_erms [kernel]
   25.00%        1  (1 more)

Share per thread:
   50.00%        2  zemconv (tid 101)
   25.00%        1  zemconv (tid 100)
   25.00%        1  (1 more)

Share per module (self samples):
   75.00%        3  libx264 (x264)
   25.00%        1  kernel (kernel)
""")

    def test_svg_boxes_and_titles(self):
        out = io.StringIO()
        flamegraph.write_svg(self.profile, out, "job <1>")
        svg = ET.fromstring(out.getvalue())
        ns = {"s": "http://www.w3.org/2000/svg"}
        titles = [t.text for t in svg.iterfind(".//s:g/s:title", ns)]
        self.assertIn("all (4 samples, 100.00%)", titles)
        self.assertIn("avcodec_send_frame [libavcodec] (2 samples, 50.00%)", titles)
        self.assertEqual(len(titles), 12)  # the root and every distinct frame under it
        self.assertEqual(svg.find("s:text", ns).text, "job <1>")
        widths = {t.text: float(g.find("s:rect", ns).get("width"))
                  for g in svg.iterfind(".//s:g", ns) for t in [g.find("s:title", ns)]}
        self.assertAlmostEqual(widths["all (4 samples, 100.00%)"], 1180.0)
        self.assertAlmostEqual(widths["main [zemconv] (1 samples, 25.00%)"], 295.0)

    def test_main_writes_files_and_refuses_input_without_stacks(self):
        with tempfile.TemporaryDirectory() as d:
            paths = [os.path.join(d, n) for n in ("in", "empty", "out.folded", "out.svg")]
            with open(paths[0], "w") as f:
                f.write(SAMPLE)
            with open(paths[1], "w") as f:
                f.write("zemconv 103 [003] 10.000003:     4000000 cpu-clock:ppp:\n")
            with contextlib.redirect_stdout(io.StringIO()) as out:
                self.assertEqual(flamegraph.main([paths[0], "--folded", paths[2], "--svg", paths[3]]), 0)
            self.assertTrue(out.getvalue().startswith("4 samples"))
            with open(paths[2]) as f:
                self.assertEqual(f.readline().rstrip("\n"), FIRST)
            ET.parse(paths[3])
            with contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(flamegraph.main([paths[1], "--svg", paths[3]]), 1)
            self.assertIn("no samples", err.getvalue())


if __name__ == "__main__":
    unittest.main()
