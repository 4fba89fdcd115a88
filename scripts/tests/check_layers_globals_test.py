#!/usr/bin/env python3
"""The mutable-globals half of scripts/check-layers.py: a table of
declarations, each read in a small tree made here, with what the check must
find; then the allow-list's rules (a reason on every line, a stale line
fails)."""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import layers_globals  # noqa: E402

CHECK = os.path.join(ROOT, "scripts", "check-layers.py")
NOT_PRODUCTION = re.compile(r"(^|/)(tests|fuzz|bench)/")


def in_media(rel):
    return rel.startswith("media/") or None


# (source text, the names the check must report)
CASES = [
    ("int g_count = 0;", ["g_count"]),
    ("static std::mutex g_lock;", ["g_lock"]),
    ("namespace a { namespace { std::atomic<bool> g_flag{false}; } }", ["g_flag"]),
    ("std::vector<int>* g_list = new std::vector<int>;", ["g_list"]),
    ("char g_buffer[1024];", ["g_buffer"]),
    ("thread_local std::string t_error;", ["t_error"]),
    ("constinit int g_early = 1;", ["g_early"]),
    ("int CWidget::s_count = 0;", ["CWidget::s_count"]),
    ("Q_GLOBAL_STATIC(QMutex, g_qtLock)", ["g_qtLock"]),
    ("extern \"C\" { int g_inC = 0; }", ["g_inC"]),
    ("QSize g_size(640, 480);", ["g_size"]),
    ("Foo g_made{1, 2};", ["g_made"]),
    ("struct Table { int a; } g_table;", []),  # a class body with a declarator: rare, not read
    # Constants, declarations, functions and their insides.
    ("const int kSize = 4;", []),
    ("constexpr char kName[] = \"a;b\";", []),
    ("static const char* const kNames[] = {\"x\", \"y\"};", []),
    ("const char* kLabels[] = {\"x\"};", []),
    ("extern int g_elsewhere;", []),
    ("int Count(int a, const char* b = nullptr);", []),
    ("void Hook(void (*report)(const char* text));", []),
    ("int List(char (*list)[16]);", []),
    ("uint32_t Period(uint32_t);", []),
    ("int main(int argc, char** argv) { static int calls = 0; int x = 1; return x; }", []),
    ("Widget::Widget(int a) : m_a(a), m_b{a} { int inside = 0; }\nint g_after = 1;", ["g_after"]),
    ("auto kFn = [](int a) { int in = a; return in; };", []),
    ("class C { public: static int s_declared; int m_member = 0; };", []),
    ("template <typename T> T g_templ = T();", []),
    ("using Fn = void (*)(int);\ntypedef int Count;", []),
    ("enum class Mode : int { A = 1, B };", []),
    ("// int g_commented = 0;\n/* int g_block = 0; */\n#define G int g_macro = 0;", []),
    ("Q_DECLARE_METATYPE(Foo)\nint g_afterMacro = 0;", ["g_afterMacro"]),
    ("bool operator==(const A& a, const B& b);", []),
    ("const std::string kText = \"1'000\"; int g_n = 1'000;", ["g_n"]),
    ("std::function<void(const char* text)> g_hook;", ["g_hook"]),
    ("std::atomic<const char*> g_last{nullptr};", ["g_last"]),
    ("const std::function<void(int)> kNoHook;", []),
    ("auto s = R\"x(int g_raw = 0; })x\";", ["s"]),
]


def names_in(text):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "media", "core"))
        with open(os.path.join(root, "media", "core", "a.cpp"), "w") as f:
            f.write(text + "\n")
        found = layers_globals.find_globals(root, in_media, NOT_PRODUCTION)
        return sorted(name for (_path, name) in found)


def main():
    failures = 0
    for text, expected in CASES:
        got = names_in(text)
        if got != sorted(expected):
            print("FAIL %r: found %s, expected %s" % (text, got, sorted(expected)))
            failures += 1

    # The allow-list: a line with its reason passes; a line without one, or
    # naming a global that is gone, fails.
    with tempfile.TemporaryDirectory() as tmp:
        allow = os.path.join(tmp, "allow.txt")
        found = layers_globals.find_globals(ROOT, in_media, NOT_PRODUCTION)
        lines = ["%s %s | a reason" % key for key in sorted(found)]
        for extra, should_fail in (([], False), (["media/core/gone.cpp g_gone | moved"], True)):
            with open(allow, "w") as f:
                f.write("\n".join(lines + extra) + "\n")
            n = layers_globals.check(ROOT, allow, in_media, NOT_PRODUCTION, open(os.devnull, "w"))
            if (n > 0) != should_fail:
                print("FAIL allow-list %s: %d failures" % (extra, n))
                failures += 1
        if lines:
            with open(allow, "w") as f:
                f.write("\n".join([lines[0].split("|")[0]] + lines[1:]) + "\n")
            if layers_globals.check(ROOT, allow, in_media, NOT_PRODUCTION, open(os.devnull, "w")) != 1:
                print("FAIL a line without its reason passed")
                failures += 1

    # The tree as it is passes.
    r = subprocess.run([sys.executable, CHECK, "--globals-only"], capture_output=True, text=True)
    if r.returncode != 0:
        print("FAIL the tree's globals:\n" + r.stdout[-2000:])
        failures += 1
    print("%d cases, %d failures" % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
