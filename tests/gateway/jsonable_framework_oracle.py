# For each line {"ours": an answer's JSON text, "value": a Python expression}:
# "ok" when the answer reads back as what the web framework's standard
# conversion (fastapi.encoders.jsonable_encoder) makes of the value, written as
# the service's JSON writer writes it (non-finite floats as null); else both.
# Objects must have the same keys in the same order, numbers the same type.
import datetime
import decimal
import json
import math
import sys
import zoneinfo
from dataclasses import dataclass, field
from typing import Any, List, Optional

from fastapi.encoders import jsonable_encoder

D = decimal.Decimal
UTC = datetime.timezone.utc


@dataclass
class ComboLeg:
    conId: int = 0
    ratio: int = 0
    action: str = ''
    exchange: str = ''
    openClose: int = 0
    shortSaleSlot: int = 0
    designatedLocation: str = ''
    exemptCode: int = -1


@dataclass
class DeltaNeutralContract:
    conId: int = 0
    delta: float = 0.0
    price: float = 0.0


@dataclass
class Contract:
    secType: str = ''
    conId: int = 0
    symbol: str = ''
    lastTradeDateOrContractMonth: str = ''
    strike: float = 0.0
    right: str = ''
    multiplier: str = ''
    exchange: str = ''
    primaryExchange: str = ''
    currency: str = ''
    localSymbol: str = ''
    tradingClass: str = ''
    includeExpired: bool = False
    secIdType: str = ''
    secId: str = ''
    description: str = ''
    issuerId: str = ''
    comboLegsDescrip: str = ''
    comboLegs: List[ComboLeg] = field(default_factory=list)
    deltaNeutralContract: Optional[DeltaNeutralContract] = None


@dataclass
class Holder:
    name: str = ''
    items: Any = None


def written(v):
    if isinstance(v, float) and not math.isfinite(v):
        return None
    if isinstance(v, dict):
        return {k: written(x) for k, x in v.items()}
    if isinstance(v, list):
        return [written(x) for x in v]
    return v


def same(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


for line in sys.stdin:
    case = json.loads(line)
    ours = json.loads(case["ours"])
    value = eval(case["value"])
    theirs = json.loads(json.dumps(written(jsonable_encoder(value))))
    print("ok" if same(ours, theirs) else "ours " + json.dumps(ours) + " framework " + json.dumps(theirs))
