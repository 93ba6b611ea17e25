# For each body: "ok" when Python's json module reads it, else the list of
# validation errors the request framework answers with, as compact JSON.
import json
import sys

for line in sys.stdin:
    body = json.loads(line)
    try:
        json.loads(body)
        print("ok")
    except json.JSONDecodeError as e:
        err = {"loc": ["body", e.pos], "msg": str(e), "type": "value_error.jsondecode",
               "ctx": {"msg": e.msg, "doc": e.doc, "pos": e.pos, "lineno": e.lineno, "colno": e.colno}}
        print(json.dumps({"detail": [err]}, separators=(",", ":"), ensure_ascii=False))
