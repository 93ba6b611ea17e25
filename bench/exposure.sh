#!/usr/bin/env bash
# Times the dex, gex, maxpain and dge arithmetic of bench/exposure.cpp on the
# same chain held in python3 dicts and prints each ratio to ours.
# Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock exposure
build=${1:-build}
exe="$build/bench/bench_exposure"
[[ -x $exe ]] || { echo "exposure: $exe not built"; exit 1; }
ours=$("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; print(json.dumps({b["name"]: b["cpu_time"] for b in json.load(sys.stdin)["benchmarks"]}))')
python=$(/usr/bin/python3 - <<'PY'
import datetime, json, math, time, timeit
from types import SimpleNamespace as NS

N, SPOT = 500, 375.0
def strike_at(i): return 250.0 + 0.5 * i
def oi_at(i, call): return (i * 37) % 5000 + 1 if call else (i * 53) % 4000 + 1
def delta_at(i, call): return 1.0 - i / 500.0 if call else -i / 500.0
def gamma_at(i): return 0.001 + (i % 50) * 0.0002

oi, quotes, entries = {}, {}, []
for i in range(N):
    for call in (True, False):
        k = strike_at(i)
        oi[(k, "call" if call else "put")] = oi_at(i, call)
        key = "SPY260417%s%08d" % ("C" if call else "P", int(round(k * 1000)))
        quotes[key] = NS(ticker=NS(modelGreeks=NS(delta=delta_at(i, call), gamma=gamma_at(i))))
        entries.append({"symbol": key, "strike": k, "option_type": "call" if call else "put",
                        "open_interest": oi_at(i, call), "volume": i * 3, "bid": 1.25, "ask": 1.35,
                        "expiration_date": "2026-04-17"})
body = {"options": {"option": entries}}

def exposure(greek, symbol, expiration, spot):
    call_oi, put_oi = {}, {}
    for (strike, typ), n in oi.items():
        if typ == "call":
            call_oi[strike] = call_oi.get(strike, 0) + n
        else:
            put_oi[strike] = put_oi.get(strike, 0) + n
    all_strikes = sorted(set(call_oi) | set(put_oi))
    total = by_call = by_put = 0.0
    rows, missing = [], []
    for strike in all_strikes:
        c, p = call_oi.get(strike, 0), put_oi.get(strike, 0)
        cq = quotes.get(f"{symbol}{expiration}C{int(round(strike * 1000)):08d}")
        pq = quotes.get(f"{symbol}{expiration}P{int(round(strike * 1000)):08d}")
        cg = getattr(cq.ticker.modelGreeks, greek) if cq and cq.ticker.modelGreeks else None
        pg = getattr(pq.ticker.modelGreeks, greek) if pq and pq.ticker.modelGreeks else None
        if cg is None or pg is None:
            missing.append((strike, "call" if cg is None else "put"))
            continue
        cpart, ppart = cg * c * 100 * spot, pg * p * 100 * spot
        if greek == "gamma":
            cpart, ppart = cpart * spot * 0.01, ppart * spot * 0.01
            x = cpart - ppart
        else:
            x = cpart + ppart
        total += x
        by_call += cpart
        by_put += ppart
        if c > 0 or p > 0:
            places = 4 if greek == "delta" else 6
            rows.append({"strike": strike, "call_oi": c, "put_oi": p, "call": round(cg, places),
                         "put": round(pg, places), "x": round(x, 0)})
    rows.sort(key=lambda r: abs(r["x"]), reverse=True)
    return total, by_call, by_put, sum(call_oi.values()), sum(put_oi.values()), rows, missing

def maxpain():
    calls, puts = {}, {}
    for (strike, typ), n in oi.items():
        if typ == "call":
            calls[strike] = calls.get(strike, 0) + n
        else:
            puts[strike] = puts.get(strike, 0) + n
    losses, best, least = {}, None, float("inf")
    for k in sorted(set(calls) | set(puts)):
        cl = sum(n * (k - s) * 100 for s, n in calls.items() if s < k)
        pl = sum(n * (s - k) * 100 for s, n in puts.items() if s > k)
        tl = cl + pl
        losses[k] = {"call_loss": cl, "put_loss": pl, "total_loss": tl}
        if tl < least:
            least, best = tl, k
    return best, least, losses

def bsm_gamma(spot, strike, iv, t, rate=0.05):
    if t <= 0 or iv <= 0 or spot <= 0:
        return 0.0
    d1 = (math.log(spot / strike) + (rate + 0.5 * iv * iv) * t) / (iv * math.sqrt(t))
    n = math.exp(-0.5 * d1 * d1) / math.sqrt(2 * math.pi)
    return n / (spot * iv * math.sqrt(t))

TODAY = datetime.date(2026, 1, 16)
def dge(spot, iv):
    options = body.get("options") or {}
    chain = options.get("option") or []
    exp = next((e["expiration_date"] for e in chain if e.get("expiration_date")), None)
    try:
        t = (datetime.date.fromisoformat(exp) - TODAY).days / 365.0
        if t <= 0:
            t = 1 / 365
    except Exception:
        t = 30 / 365
    calls, puts, coi, poi = {}, {}, 0, 0
    for e in chain:
        strike, typ, n = e.get("strike"), e.get("option_type"), e.get("open_interest") or 0
        if not strike or not typ or not n:
            continue
        x = bsm_gamma(spot, strike, iv, t) * n * spot * 100
        if typ == "call":
            calls[strike] = x
            coi += n
        else:
            puts[strike] = x
            poi += n
    ct, pt = sum(calls.values()), sum(puts.values())
    def top(m):
        return [{"strike": k, "dge": round(v, 0)} for k, v in sorted(m.items(), key=lambda kv: kv[1], reverse=True)[:10]]
    return {"symbol": "SPY", "expiration": "260417", "tradier_expiration": "2026-04-17",
            "underlying_price": round(spot, 2), "implied_volatility": round(iv, 4),
            "time_to_expiry_years": round(t, 4), "total_call_dge": round(ct, 0), "total_put_dge": round(pt, 0),
            "net_dge": round(ct - pt, 0), "total_call_oi": coi, "total_put_oi": poi,
            "gamma_wall_call": max(calls, key=calls.get) if calls else None,
            "gamma_wall_put": max(puts, key=puts.get) if puts else None,
            "call_dge_by_strike": top(calls), "put_dge_by_strike": top(puts)}

def best_us(fn):
    n, _ = timeit.Timer(fn, timer=time.process_time).autorange()
    return min(timeit.Timer(fn, timer=time.process_time).repeat(repeat=3, number=n)) / n * 1e6

print(json.dumps({"BM_Dex": best_us(lambda: exposure("delta", "SPY", "260417", SPOT)),
                  "BM_Gex": best_us(lambda: exposure("gamma", "SPY", "260417", SPOT)),
                  "BM_MaxPain": best_us(maxpain),
                  "BM_Dge": best_us(lambda: dge(SPOT, 0.22))}))
PY
)
/usr/bin/python3 -c "
import json
ours, py = json.loads('$ours'), json.loads('$python')
for name, label, target in (('BM_Dex', 'dex', 10), ('BM_Gex', 'gex', 10), ('BM_MaxPain', 'maxpain', 30), ('BM_Dge', 'dge', 30)):
    print(f'exposure: {label} over 500 strikes {ours[name]:.1f} us; python3 {py[name]:.1f} us; ratio {py[name] / ours[name]:.1f}x (target >= {target}x)')
"
