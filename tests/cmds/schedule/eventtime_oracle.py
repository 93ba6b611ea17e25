# For each input line "<default YYYY-MM-DD>|<text>": the instant python-dateutil
# reads (missing parts from that date at midnight) placed on the US/Eastern
# wall clock, as "YYYY-MM-DDTHH:MM:SS.ffffff" UTC; "REFUSED" when dateutil
# refuses the text or reads a zone or offset into it.
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

from dateutil import parser

eastern = ZoneInfo("US/Eastern")
for line in sys.stdin:
    line = line.rstrip("\n")
    day, text = line.split("|", 1)
    default = datetime.strptime(day, "%Y-%m-%d")
    try:
        got = parser.parse(text, default=default)
    except Exception:
        print("REFUSED")
        continue
    if got.tzinfo is not None:
        print("REFUSED")
        continue
    # fold=0: a skipped time takes the offset before the change (so it lands
    # after the skip), a repeated one its first occurrence.
    placed = got.replace(tzinfo=eastern)
    print(placed.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f"))
