# Reads one JSON-encoded document text per line and prints repr() of what the
# standard library's reader makes of it, or ERR.
import json
import sys


def refuse(name):
    raise ValueError(name)


for line in sys.stdin:
    doc = json.loads(line)
    try:
        print(repr(json.loads(doc, parse_constant=refuse)))
    except ValueError:
        print("ERR")
