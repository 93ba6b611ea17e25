# Reads one JSON-encoded order-size text per line and prints how the size
# normalises, "qty|is_quantity|is_money|is_long|value" with the value
# JSON-encoded, or ERR when the text is refused.
import json
import math
import sys


def normalise(text):
    t = text.replace("_", "").replace(",", "")
    is_long = True
    is_money = is_quantity = False
    # Only the leading sign marks are removed: a run of "-", or the run
    # after a leading "$".
    if t.startswith("-"):
        is_long = False
        t = t.lstrip("-")
    elif t.startswith("$-"):
        is_long = False
        t = "$" + t[1:].lstrip("-")
    value = t
    if t[0] == "$":
        is_money = True
        qty = float(t[1:])
    else:
        qty = float(t)
        is_quantity = True
    if qty < 0:  # a sign after leading blanks
        is_long = False
        qty = -qty
    # Whole sizes become whole numbers; beyond 64 bits they stay floats.
    if math.trunc(qty) == qty and abs(qty) < 9.2e18:
        qty = int(qty)
    return f"{qty!r}|{is_quantity}|{is_money}|{is_long}|{json.dumps(value)}"


for line in sys.stdin:
    text = json.loads(line)
    try:
        print(normalise(text))
    except (ValueError, IndexError, OverflowError):
        print("ERR")
