#!/usr/bin/env python3
"""Checks an operator's guide as packaged against the program's own strings.

    guide-check.py GUIDE SOURCE_TOP

GUIDE is the guide's HTML file as it was installed or unpacked; SOURCE_TOP the
source tree it was built from. The guide must declare UTF-8 and be UTF-8 (so
that it reads the same on any Windows language setting), show only pictures
that lie beside it, and quote every message the program can show the operator
in full: the result messages of the results window, with their printf fields
filled in, and the two the framework shows in a message box. The messages are
read from the sources, so a message changed there and not in the guide fails.

Prints one line a message; exit status 0 when all is well, 1 otherwise.
"""
import html
import os
import re
import sys

# Where the program keeps the texts it shows, and how each is written there.
RESULT_MESSAGES = ("capture/CaptureRun.cpp", re.compile(r'constexpr\s+char\s+(k\w*Format)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);'))
FRAMEWORK_MESSAGES = [
    ("framework/DataExchange.cpp", re.compile(r'AfxMessageBox\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+),')),
    ("framework/Wnd.cpp", re.compile(r'constexpr\s+char\s+kInternalError\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);')),
]
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
# printf conversions the messages use; anything else is not understood here.
CONVERSION = re.compile(r'%(-?\d*)([ds%])')


def joined_literal(text):
    """The value of adjacent C string literals (only the escapes the messages could hold)."""
    value = "".join(LITERAL.findall(text))
    return value.replace('\\"', '"').replace("\\\\", "\\")


def format_pattern(fmt):
    """A regular expression for any text the printf format can produce, white space loosened."""
    out, pos = [], 0
    for m in CONVERSION.finditer(fmt):
        out.append(re.escape(fmt[pos:m.start()]))
        out.append({"d": r"-?\d+", "s": r"\S.*?", "%": "%"}[m.group(2)])
        pos = m.end()
    if "%" in CONVERSION.sub("", fmt):
        raise SystemExit("FAIL: a printf conversion this check does not know in: " + fmt)
    out.append(re.escape(fmt[pos:]))
    pattern = "".join(out)
    # The guide is HTML: any run of white space reads as one space.
    pattern = re.sub(r"(\\ )+|\s+", r"\\s+", pattern)
    return re.compile(pattern)


def messages(top):
    found = []
    path, rx = RESULT_MESSAGES
    with open(os.path.join(top, path), encoding="utf-8") as f:
        for name, literals in rx.findall(f.read()):
            found.append((name, joined_literal(literals)))
    if not found:
        raise SystemExit(f"FAIL: no result messages found in {path}: where does the program keep them now?")
    for path, rx in FRAMEWORK_MESSAGES:
        with open(os.path.join(top, path), encoding="utf-8") as f:
            hits = rx.findall(f.read())
        if not hits:
            raise SystemExit(f"FAIL: no message found in {path}: where does the framework keep it now?")
        found.extend((os.path.basename(path), joined_literal(h)) for h in hits)
    return found


def visible_text(page):
    page = re.sub(r"(?is)<(script|style|title)\b.*?</\1>", " ", page)
    page = re.sub(r"(?s)<[^>]*>", "", page)
    return html.unescape(page)


def main():
    guide, top = sys.argv[1], sys.argv[2]
    failures = 0
    with open(guide, "rb") as f:
        raw = f.read()
    try:
        page = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise SystemExit(f"FAIL: the guide is not UTF-8 ({e})")
    if not re.search(r'(?i)<meta\s+charset="?utf-8"?\s*/?>', page[:1024]):
        print("FAIL: the guide does not declare charset utf-8 in its first 1024 bytes")
        failures += 1
    for src in re.findall(r'<img\s[^>]*src="([^"]+)"', page):
        if src.startswith(("/", "\\")) or ":" in src or ".." in src.split("/"):
            print(f"FAIL: the guide shows a picture from elsewhere: {src}")
            failures += 1
        elif not os.path.isfile(os.path.join(os.path.dirname(guide), src)):
            print(f"FAIL: the guide shows {src}, which is not beside it")
            failures += 1
    text = visible_text(page)
    for name, fmt in messages(top):
        if format_pattern(fmt).search(text):
            print(f"ok: the guide quotes {name}: {fmt}")
        else:
            print(f"FAIL: the guide does not quote {name}: {fmt}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
