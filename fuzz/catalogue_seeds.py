#!/usr/bin/env python3
"""Writes the catalogue fuzzer's seeds to fuzz/corpus/cmds_catalogue/.

A seed is one command line: its first byte picks the command (the index of
its name among every registered name and alias, sorted; with 0x80 added it
asks for the help), the rest is the argument text. The lines are every
command's help examples (the lines of its help text that begin with one of
its names) and the command lines its tests run."""
import hashlib
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
out = root / "fuzz" / "corpus" / "cmds_catalogue"

registry = (root / "src" / "cmds" / "registry.cpp").read_text()
names = set()
for m in re.finditer(r'command<\w+>\((\{[^}]*\}|"[^"]*")', registry):
    names.update(re.findall(r'"([^"]+)"', m.group(1)))
names = sorted(names)
index = {n: i for i, n in enumerate(names)}
assert len(names) < 128, len(names)

LITERAL = r'"(?:[^"\\]|\\.)*"'


def unescape(lit):
    body = lit[1:-1]
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), body)


lines = set()
for header in (root / "src" / "cmds").rglob("*.h"):
    text = header.read_text()
    for m in re.finditer(r'kHelp\s*=\s*((?:\s*' + LITERAL + r')+)\s*;', text):
        doc = "".join(unescape(lit) for lit in re.findall(LITERAL, m.group(1)))
        for line in doc.splitlines():
            line = line.split("#")[0].strip()
            if line.split(" ")[0] in index:
                lines.add(line)
for test in (root / "tests" / "cmds").rglob("*.cpp"):
    for lit in re.findall(r'\brun\((' + LITERAL + r')', test.read_text()):
        line = unescape(lit).strip()
        word = line.split(" ")[0] if line else ""
        if word.rstrip("?") in index:
            lines.add(line)

# Short chains the repeating mutator grows into long ones.
lines.update({"ifthen if AAPL mid > 1+1+1: say hi", "math 1+1+1+1", "daydumper AAPL 100"})

out.mkdir(parents=True, exist_ok=True)
written = 0
for line in sorted(lines):
    word, _, args = line.partition(" ")
    help_ = word.endswith("?")
    first = index[word.rstrip("?")] | (0x80 if help_ else 0)
    data = bytes([first]) + args.strip().encode()
    (out / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
    written += 1
print(f"{written} seeds for {len(names)} names in {out.relative_to(root)}", file=sys.stderr)
