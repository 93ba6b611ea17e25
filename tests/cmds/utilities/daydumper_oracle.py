# The bar table of daydumper built with pandas, one JSON request per line:
#   {"dateOnly": true, "digits": 2, "bars": [[date, o, h, l, c, volume, average, barCount], ...]}
# with dates "YYYY-MM-DD" (calendar dates) or "YYYY-MM-DDTHH:MM:SS+HH:MM".
# Answers one JSON line per request:
#   {"columns": {name: [values before rounding, null for missing]},
#    "file": <the rounded table's to_json(orient="table"), parsed>,
#    "round": [each "probe" value rounded to digits]}
import datetime as dt
import json
import math
import sys

import numpy as np
import pandas as pd


def wwma(values, n):
    return values.ewm(alpha=1 / n, min_periods=n, ignore_na=True, adjust=False).mean()


def atr(df, n):
    data = df.copy()
    tr = pd.concat([(data.high - data.low).abs(),
                    (data.high - data.close.shift()).abs(),
                    (data.low - data.close.shift()).abs()], axis=1).max(axis=1)
    return wwma(tr, n)


def table(req):
    digits = req["digits"]
    rows = []
    for d, o, h, l, c, v, a, n in req["bars"]:
        if req["dateOnly"]:
            date = dt.date.fromisoformat(d)
        else:
            date = dt.datetime.fromisoformat(d)
        rows.append(dict(date=date, open=o, high=h, low=l, close=c, volume=v, average=a, barCount=n))
    df = pd.DataFrame(rows).convert_dtypes()
    df["diff"] = df.close.diff()
    for w in (5, 10, 20, 30, 60, 220, 325):
        sma = df.close.rolling(w).mean().round(digits)
        df[f"sma_{w}"] = sma
        df[f"{w}\u00b1"] = np.where(df.close > sma, "+", np.where(df.close < sma, "-", "="))
    m = df.close.rolling(20).mean()
    s = df.close.rolling(20).std(ddof=0)
    bands = pd.concat({f"bb_{k}": m + k * s for k in (2, 0, -2)}, axis=1)
    df = pd.concat([df, bands], axis=1)
    df["bb_zscore"] = (df.close - m) / s
    df["range"] = df.high - df.low
    df["atr"] = atr(df, 6)
    return df


def cell(v):
    if v is pd.NA or v is None:
        return None
    if isinstance(v, (float, np.floating)):
        return None if math.isnan(v) else float(v)
    if isinstance(v, (int, np.integer)):
        return int(v)
    return str(v)


for line in sys.stdin:
    req = json.loads(line)
    df = table(req)
    columns = {c: [cell(v) for v in df[c].tolist()] for c in df.columns if c != "date"}
    rounded = df.round(req["digits"])
    try:
        rounded["date"] = rounded["date"].dt.tz_localize(None)
    except Exception:
        pass
    probes = pd.Series(req.get("probe", []), dtype="float64").round(req["digits"]).tolist()
    print(json.dumps({"columns": columns, "file": json.loads(rounded.to_json(orient="table")), "round": probes}))
