"""The mutable globals half of the layer check.

A mutable global is a variable defined at namespace scope (a named or
anonymous namespace, or file-static) or a class's static data member defined
out of line, in a production source, that is not constant: an atomic, a
mutex, a cache or a pointer to the controller all count. A declaration whose
specifiers say const (a table of pointers to constant strings included) or
constexpr is constant; constinit and thread_local are not. Variables inside
functions are the function's business and are not looked at.

Each program keeps its state in its own state files (STATE_FILES); any other
mutable global must be named, with its reason, in scripts/globals-allow.txt
as "path name | reason". A global the list does not name fails the check, and
so does a line of the list that no longer matches (the list only shrinks).

The reading is textual, with no preprocessor: comments, strings and
preprocessor lines are blanked, braces are followed to tell namespaces from
classes, functions and initialisers, and each statement left at namespace
scope is read as a declaration.
"""

import os
import re

# Each program's state files: the only production files that may define a
# mutable global without a line in the allow-list.
STATE_FILES = {
    "desktop/core/ScrenvoState.h",
    "desktop/core/ScrenvoState.cpp",
    "player/core/PlayerState.h",
    "player/core/PlayerState.cpp",
    "editor/core/EditorState.h",
    "editor/core/EditorState.cpp",
    "converter/ConvState.h",
    "converter/ConvState.cpp",
    "capture/core/CaptureState.h",
    "capture/core/CaptureState.cpp",
    "delivery/core/DeliveryState.h",
    "delivery/core/DeliveryState.cpp",
}

SOURCE_EXT = (".cpp", ".cc", ".h", ".hpp", ".mm")

_RAW_STRING = re.compile(r'R"([^(\s]{0,16})\(')


def blank(text):
    """The text with comments, string and character literals and
    preprocessor lines turned into spaces (newlines kept, so that offsets
    keep their line numbers)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            j = i
            while j < n:
                if text[j] == "\n" and text[j - 1] != "\\":
                    break
                j += 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        m = _RAW_STRING.match(text, i) if c == "R" and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) else None
        if m:
            end = text.find(")" + m.group(1) + '"', m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + '"')
            i = j
            continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(0, j - i - 2) + (c if j - i >= 2 else ""))
            i = j
            continue
        out.append(c)
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        i += 1
    return "".join(out)


_OPEN = {"(": ")", "[": "]", "{": "}"}
_FUNCTION_TAIL = re.compile(
    r"\)\s*((const|volatile|noexcept(\s*\(\s*\))?|override|final|mutable|&&?|->[^;{}]*|requires[^;{}]*|try)\s*)*$")
_CTOR_INIT = re.compile(r"\)\s*(noexcept\s*)?:(?!:)")


def _skip_group(text, i):
    """The offset after the bracket group that opens at i."""
    stack = [_OPEN[text[i]]]
    j = i + 1
    n = len(text)
    while j < n and stack:
        c = text[j]
        if c in _OPEN:
            stack.append(_OPEN[c])
        elif c in ")]}":
            if stack and c == stack[-1]:
                stack.pop()
        j += 1
    return j


def _skip_member_inits(text, i):
    """After a member's brace initialiser in a constructor's list: the
    offset after the constructor's body (the first brace group that follows
    a closing bracket rather than a member's name)."""
    n = len(text)
    prev = "}"
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
            continue
        if c in "({[":
            body = c == "{" and prev in ")}"
            i = _skip_group(text, i)
            if body:
                return i
            prev = _OPEN[c]
            continue
        prev = c
        i += 1
    return i


def _kind_of_brace(head):
    """What a '{' at namespace scope opens, from the statement before it."""
    h = " ".join(head.split())
    if re.match(r"^(inline )?namespace\b", h) or re.match(r'^extern " *"$', h):
        return "namespace"
    if re.match(r"^(template ?<.*> ?)?(class|struct|union|enum)\b", h) and "=" not in h and "(" not in h:
        return "class"
    if _FUNCTION_TAIL.search(h) or _CTOR_INIT.search(h) or h.endswith(" try"):
        return "function"
    return "initialiser"


def statements(text):
    """(offset, statement) of each statement at namespace scope, bracket
    groups folded to their brackets, with a class body kept as {}."""
    n = len(text)
    i = 0
    start = 0
    cur = []

    def flush():
        s = "".join(cur)
        cur.clear()
        return s

    found = []
    while i < n:
        c = text[i]
        if c == "{":
            kind = _kind_of_brace("".join(cur))
            if kind == "namespace":
                cur.clear()
                i += 1
                start = i
                continue
            if kind == "function":
                member_init = _CTOR_INIT.search(" ".join("".join(cur).split())) and "".join(cur).rstrip()[-1:].isalnum()
                cur.clear()
                i = _skip_group(text, i)
                if member_init:
                    i = _skip_member_inits(text, i)
                start = i
                continue
            # A class body or an initialiser: folded, the statement goes on.
            j = _skip_group(text, i)
            cur.append("{}")
            i = j
            continue
        if c in "};":
            # A statement's end; at the end of a namespace, what is left is a
            # statement without its semicolon (a macro's).
            s = flush()
            if s.strip():
                found.append((start, s))
            i += 1
            start = i
            continue
        if c in "([":
            j = _skip_group(text, i)
            inner = text[i + 1:j - 1]
            cur.append(c + " ".join(inner.split()) + _OPEN[c])
            i = j
            continue
        if not cur and c.isspace():
            start = i + 1
        cur.append(c)
        i += 1
    s = flush()
    if s.strip():
        found.append((start, s))
    return found


_SKIP_START = re.compile(
    r"^(using|typedef|template|friend|static_assert|extern|namespace|class|struct|union|enum|return|public|private|"
    r"protected|Q_[A-Z_]+|QT_[A-Z_]+|DECLARE_\w+|asm)\b")
_MACRO_CALL = re.compile(r"^[A-Z_][A-Z0-9_]*\s*\(.*\)$")
_NAME = re.compile(r"([A-Za-z_][\w:]*)\s*(\[[^\]]*\]\s*)*(=|\{\}|\(.*\)|$)")
_BUILTIN = {"void", "int", "char", "bool", "float", "double", "long", "short", "unsigned", "signed", "size_t"}


def _looks_like_parameters(inner):
    """Whether the text inside a declarator's parentheses is a parameter
    list ("int a, const char* b = nullptr", "", "void") rather than the
    arguments of a constructor ("1, 2", "kSize", "&x")."""
    pieces, depth, cur = [], 0, ""
    for c in inner:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == "," and depth == 0:
            pieces.append(cur)
            cur = ""
        else:
            cur += c
    pieces.append(cur)
    for piece in pieces:
        piece = piece.split("=", 1)[0].strip()
        if not piece or piece == "..." or piece in _BUILTIN or re.match(r"^[\w:]+_t$", piece):
            return True
        # A pointer to a function or an array: "void (*report)(const char*)".
        if re.search(r"\(\s*[*&]\s*\w*\s*\)\s*[(\[]", piece):
            return True
        if re.match(r"^(const |volatile |struct |class |enum )*[A-Za-z_][\w:]*(<.*>)?[\s*&]+(const\s*)?[*&]*\s*[A-Za-z_]\w*(\[.*\])?$", piece):
            return True
        if re.match(r"^(const )?[A-Za-z_][\w:]*(<.*>)?\s*[*&]+$", piece):
            return True
    return False


def _top_level_equals(s):
    """The offset of the first '=' outside brackets (not part of ==, <=,
    >= or !=), or -1."""
    depth = 0
    for i, c in enumerate(s):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "=" and depth == 0 and s[i - 1:i] not in ("=", "<", ">", "!") and s[i + 1:i + 2] != "=":
            return i
    return -1


def declaration(stmt):
    """(name, constant) when the statement defines a variable, else None."""
    s = " ".join(stmt.split())
    g = re.match(r"^Q_GLOBAL_STATIC\w*\(([^,]*),\s*(\w+)", s)
    if g:
        return g.group(2), False
    # A macro call left without its semicolon belongs to no declaration.
    while True:
        m = re.match(r"^[A-Z_][A-Z0-9_]*\s*\([^()]*(\([^()]*\)[^()]*)*\)\s*", s)
        if not m or m.end() == len(s):
            break
        s = s[m.end():]
    if not s or _SKIP_START.match(s) or _MACRO_CALL.match(s):
        return None
    if re.match(r"^(class|struct|union|enum)\b.*\{\}\s*$", s):
        return None
    # The first '=' outside brackets separates the declarator from its
    # initialiser.
    eq = _top_level_equals(s)
    head = s[:eq].strip() if eq >= 0 else s
    if re.search(r"\boperator\b", head):
        return None
    if eq < 0:
        # "T name(...)": a function declaration when the parentheses hold
        # parameters, a variable built from arguments otherwise.
        m = re.match(r"^(.*?)([A-Za-z_][\w:]*)\s*(\(.*\))\s*((const|noexcept|override|final|&&?|->.*)\s*)*$", head)
        if m:
            args = m.group(3)
            if _looks_like_parameters(args[1:-1]):
                return None
            if not m.group(1).strip():
                return None
    # "T name{...}" and "T name" and "T name[...]".
    head = re.sub(r"\{\}$", "", head).strip()
    head = re.sub(r"\(.*\)$", "", head).strip() if eq < 0 else head
    m = re.search(r"([A-Za-z_][\w:]*)\s*(\[[^\]]*\]\s*)*$", head)
    if not m:
        return None
    name = m.group(1)
    specifiers = head[:m.start()]
    if not specifiers.strip() or name in ("const", "volatile"):
        return None
    # The type's own words: a const inside template arguments or a function
    # type ("std::function<void(const char*)>") says nothing of the variable.
    outer = specifiers
    while True:
        folded = re.sub(r"<[^<>]*>|\([^()]*\)", " ", outer)
        if folded == outer:
            break
        outer = folded
    words = re.findall(r"[A-Za-z_]\w*", outer)
    constant = ("const" in words or "constexpr" in words) and "constinit" not in words
    return name, constant


def unit_files(root, unit_of, not_production):
    """The production sources under the unit folders, relative to root."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_EXT):
                continue
            rel = name if rel_dir == "." else rel_dir + "/" + name
            if unit_of(rel) is None or not_production.search(rel):
                continue
            yield rel


def find_globals(root, unit_of, not_production):
    """{(path, name): line} of the mutable globals outside the state files."""
    found = {}
    for rel in unit_files(root, unit_of, not_production):
        if rel in STATE_FILES:
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = blank(f.read())
        for offset, stmt in statements(text):
            decl = declaration(stmt)
            if decl and not decl[1]:
                line = text.count("\n", 0, offset + len(stmt) - len(stmt.lstrip())) + 1
                found.setdefault((rel, decl[0]), line)
    return found


def read_allow(path):
    """{(path, name): reason} of the allow-list."""
    allowed = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for raw in f:
                line = raw.strip()
                if not line or line.startswith("#"):
                    continue
                key, _, reason = line.partition("|")
                parts = key.split()
                if len(parts) == 2:
                    allowed[(parts[0], parts[1])] = reason.strip()
    return allowed


def check(root, allow_path, unit_of, not_production, out):
    """Prints the findings; the number of failures."""
    found = find_globals(root, unit_of, not_production)
    allowed = read_allow(allow_path)
    failures = 0
    for key in sorted(found):
        if key not in allowed:
            print("%s:%d: mutable global '%s' outside the program's state" % (key[0], found[key], key[1]), file=out)
            failures += 1
    for key in sorted(allowed):
        if key not in found:
            print("%s: '%s' is in %s but no longer defined there" % (key[0], key[1], os.path.basename(allow_path)),
                  file=out)
            failures += 1
    for key, reason in allowed.items():
        if not reason:
            print("%s: '%s' is allowed without a reason" % key, file=out)
            failures += 1
    return failures
