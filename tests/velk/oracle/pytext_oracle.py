#!/usr/bin/python3
"""Differential oracle for the text kit: reads one JSON case per line from
stdin and prints one JSON answer per line: ["ok", text] or
["err", exception class name, message].

Cases: ["format", value, spec], ["repr", value], ["str", value],
["pyformat", fmt, [values...]], ["round", floathex, ndigits | null],
["orjson", value]. A value is ["N"], ["B", b], ["I", i], ["F", hex],
["D", text], ["S", text], ["L", [...]], ["T", [...]], ["M", [[k, v]...]],
["E", [...]] (a set, in insertion order)."""
import decimal
import json
import sys


def build(v):
    t = v[0]
    if t == "N":
        return None
    if t == "B":
        return bool(v[1])
    if t == "I":
        return int(v[1])
    if t == "F":
        return float.fromhex(v[1])
    if t == "D":
        return decimal.Decimal(v[1])
    if t == "S":
        return v[1]
    if t == "L":
        return [build(x) for x in v[1]]
    if t == "T":
        return tuple(build(x) for x in v[1])
    if t == "M":
        return {build(k): build(x) for k, x in v[1]}
    if t == "E":
        return {build(x) for x in v[1]}
    raise ValueError("bad value " + repr(v))


def run(case):
    op = case[0]
    if op == "format":
        return format(build(case[1]), case[2])
    if op == "repr":
        return repr(build(case[1]))
    if op == "str":
        return str(build(case[1]))
    if op == "pyformat":
        return case[1].format(*[build(x) for x in case[2]])
    if op == "round":
        x = float.fromhex(case[1])
        if case[2] is None:
            return str(round(x))
        return repr(round(x, case[2]))
    if op == "orjson":
        import orjson
        return orjson.dumps(build(case[1])).decode()
    raise ValueError("bad op " + op)


def main():
    out = []
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        case = json.loads(line)
        try:
            out.append(["ok", run(case)])
        except Exception as e:  # the error itself is the answer
            msg = str(e)
            if isinstance(e, KeyError) and e.args:
                msg = repr(e.args[0])
            out.append(["err", type(e).__name__, msg])
    sys.stdout.write("\n".join(json.dumps(x) for x in out) + "\n")


main()
