# For each line {"json": answer text, "expr": a Python expression over `d`}:
# the repr of the expression with `d` the answer as Python's json reads it
# (objects keep their key order), so a test checks what a client decodes.
import json
import math
import sys

for line in sys.stdin:
    case = json.loads(line)
    d = json.loads(case["json"])
    print(repr(eval(case["expr"], {"d": d, "math": math})))
