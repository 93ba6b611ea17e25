#!/usr/bin/env python3
"""Fails when a file of src/app includes a room above its own: the rooms stand
top to bottom as session, orders, contracts, quotes and services, terminal."""
import pathlib
import re
import sys

rank = {"session": 0, "orders": 1, "contracts": 2, "quotes": 3, "services": 3, "terminal": 4}
app = pathlib.Path(sys.argv[1]) / "src" / "app"
include = re.compile(r'#include "app/([a-z]+)/')
bad = []
for path in sorted(app.rglob("*")):
    if path.suffix not in (".h", ".cpp", ".inc"):
        continue
    room = path.relative_to(app).parts[0]
    for n, line in enumerate(path.read_text().splitlines(), 1):
        m = include.match(line.strip())
        if not m or m.group(1) == room:
            continue
        other = m.group(1)
        if other not in rank or rank[other] <= rank[room]:
            bad.append(f"{path.relative_to(app.parent.parent)}:{n}: {room} includes {other}")
print("\n".join(bad) if bad else "every include goes down the rooms")
sys.exit(1 if bad else 0)
