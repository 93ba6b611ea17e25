#!/usr/bin/python3
"""Rebuilds the futures table data from published web pages.

  futs_tables.py margins [--url URL | --html FILE] [--out FILE]
      Reads the broker's futures margin requirements page: every table's rows
      whose exchange (first column) is a futures exchange of the symbol table
      become rows of src/app/contracts/data/futs_exchange.tsv's form, one per underlying
      (the first row wins), plus the weekly volatility keys VX01..VX52.

  futs_tables.py specs --url URL | --html FILE [--out FILE]
      Reads a contract specification page: every table after the first, with
      the columns Symbol, Name, Tick, Months, Exchange and Size, becomes rows
      of src/app/contracts/data/futs_tick_detail.tsv's form (a later row of a code wins).

  futs_tables.py fill names|specs --data DATA.tsv --from GENERATED.tsv
      Fills the rows of a data file that have no sourced value (names: an
      empty product name of the symbol table; specs: an empty specification
      row) from a generated file, matching key and exchange, and records the
      generated row's source. Rows already sourced are left as they are.

Only the Python standard library is used.
"""
import argparse
import html.parser
import re
import sys
import urllib.request
from decimal import Decimal, InvalidOperation

MARGIN_PAGE = "https://www.interactivebrokers.com/en/index.php?f=26662"
FUTURES_EXCHANGES = {
    "CFE", "NYBOT", "NYSELIFFE", "QBALGOIUS", "CBOT", "ICEUS", "EUREX", "ENDEX", "COMEX", "NYMEX", "GLOBEX", "CME",
}
SPEC_COLUMNS = ("Symbol", "Name", "Tick", "Months", "Exchange", "Size")
MARGIN_COLUMNS = ("Underlying", "Product description", "Trading Class", "Currency", "Has Options")

_WHITESPACE = re.compile(r"[\r\n]+|\s{2,}")


class TableError(Exception):
    pass


class Table:
    """One HTML table: header texts (None when it has none) and body rows."""

    def __init__(self):
        self.header = None
        self.rows = []

    def column(self, name):
        if self.header is None or name not in self.header:
            raise TableError(f"table has no column {name!r}")
        return self.header.index(name)


class _TableReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = []
        self._stack = []  # open tables
        self._row = None
        self._cell = None
        self._row_is_header = False
        self._in_thead = False

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self._stack.append(Table())
        elif not self._stack:
            return
        elif tag == "thead":
            self._in_thead = True
        elif tag == "tr":
            self._row, self._row_is_header = [], True
        elif tag in ("td", "th"):
            if self._row is None:
                self._row, self._row_is_header = [], True
            self._cell = []
            if tag == "td":
                self._row_is_header = False
        elif tag == "br" and self._cell is not None:
            self._cell.append(" ")

    def handle_endtag(self, tag):
        if not self._stack:
            return
        if tag in ("td", "th") and self._cell is not None:
            self._row.append(_WHITESPACE.sub(" ", "".join(self._cell)).strip())
            self._cell = None
        elif tag == "tr":
            self._end_row()
        elif tag == "thead":
            self._in_thead = False
        elif tag == "table":
            self._end_row()
            self.tables.append(self._stack.pop())

    def _end_row(self):
        if self._row is None:
            return
        table = self._stack[-1]
        if (self._in_thead or self._row_is_header) and table.header is None and not table.rows:
            table.header = self._row
        elif self._row:
            table.rows.append(self._row)
        self._row = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)


def read_tables(text):
    reader = _TableReader()
    reader.feed(text)
    reader.close()
    return reader.tables


def fetch(url):
    request = urllib.request.Request(url, headers={"User-Agent": "korvane-futs-tables"})
    with urllib.request.urlopen(request, timeout=60) as response:
        charset = response.headers.get_content_charset() or "utf-8"
        return response.read().decode(charset, errors="replace")


def cell(row, index):
    return row[index] if index < len(row) else ""


def margin_rows(tables, source):
    """key -> (symbol, exchange, name, tradingClass, currency, hasOptions, source)."""
    result = {}
    for table in tables:
        if not table.rows:
            continue
        columns = [table.column(name) for name in MARGIN_COLUMNS]
        for row in table.rows:
            exchange = cell(row, 0)
            symbol, name, trading_class, currency, options = (cell(row, i) for i in columns)
            if exchange not in FUTURES_EXCHANGES:
                continue
            record = (symbol, exchange, name, trading_class, currency, options != "No", source)
            result.setdefault(symbol, record)
            if trading_class == "VX":
                for week in range(1, 53):
                    key = "VX%02d" % week
                    result[key] = ("VIX", exchange, f"{name} EXPIRATION WEEK {week}", key, currency, False, source)
    return result


def tick_decimals(tick):
    return -tick.as_tuple().exponent


def spec_rows(tables, source):
    """code -> (exchange, name, size, months, tick, valuePerTick, source)."""
    result = {}
    for table in tables[1:]:
        columns = {name: table.column(name) for name in SPEC_COLUMNS}
        for row in table.rows:
            tick_cell = cell(row, columns["Tick"])
            pieces = tick_cell.split()
            if not pieces:
                raise TableError(f"empty Tick cell in row {row!r}")
            try:
                tick = Decimal(pieces[0])
            except InvalidOperation:
                raise TableError(f"Tick {pieces[0]!r} is not a decimal number") from None
            if not tick.is_finite():
                raise TableError(f"Tick {pieces[0]!r} is not a decimal number")
            code = cell(row, columns["Symbol"])
            result[code] = (
                cell(row, columns["Exchange"]),
                cell(row, columns["Name"]),
                cell(row, columns["Size"]),
                cell(row, columns["Months"]),
                pieces[0],
                pieces[-1],
                source,
            )
    return result


def write_margins(rows, out):
    for key, (symbol, exchange, name, trading_class, currency, options, source) in rows.items():
        out.write("\t".join([key, symbol, exchange, name, trading_class, currency, "yes" if options else "no", source]))
        out.write("\n")


def write_specs(rows, out):
    for code, fields in rows.items():
        out.write("\t".join((code,) + fields) + "\n")


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f]


def fill(data_path, generated_path, kind):
    """Fills unsourced rows of a data file (kind "names": empty product names
    of the symbol table; kind "specs": empty specification rows) from a
    generated file of the same form; returns how many rows it filled."""
    generated = {}
    for line in read_tsv(generated_path):
        if line and not line.startswith("#"):
            cells = line.split("\t")
            generated[cells[0]] = cells
    lines = read_tsv(data_path)
    filled = 0
    for i, line in enumerate(lines):
        if not line or line.startswith("#"):
            continue
        cells = line.split("\t")
        new = generated.get(cells[0])
        if new is None or len(new) != 8 or len(cells) != 8:
            continue
        if kind == "names":
            # key, symbol, exchange, name, tradingClass, currency, hasOptions, source
            if cells[3] or new[2] != cells[2] or not new[3]:
                continue
            cells[3] = new[3].upper()
            cells[7] = new[7]
        else:
            # code, exchange, name, size, months, tick, valuePerTick, source
            if any(cells[2:7]) or new[1] != cells[1] or not all(new[2:7]):
                continue
            cells[2:8] = new[2:8]
        lines[i] = "\t".join(cells)
        filled += 1
    with open(data_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return filled


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("margins", "specs"):
        p = sub.add_parser(name)
        p.add_argument("--url", default=MARGIN_PAGE if name == "margins" else None)
        p.add_argument("--html", help="read a saved page instead of fetching")
        p.add_argument("--out", help="write here instead of standard output")
    p = sub.add_parser("fill")
    p.add_argument("kind", choices=("names", "specs"))
    p.add_argument("--data", required=True)
    p.add_argument("--from", dest="generated", required=True)
    args = parser.parse_args(argv)

    if args.command == "fill":
        print(f"filled {fill(args.data, args.generated, args.kind)} rows", file=sys.stderr)
        return 0
    if args.html:
        with open(args.html, encoding="utf-8") as f:
            text, source = f.read(), args.url or args.html
    elif args.url:
        text, source = fetch(args.url), args.url
    else:
        parser.error("give --url or --html")
    tables = read_tables(text)
    out = open(args.out, "w", encoding="utf-8") if args.out else sys.stdout
    try:
        if args.command == "margins":
            write_margins(margin_rows(tables, source), out)
        else:
            write_specs(spec_rows(tables, source), out)
    except TableError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    finally:
        if out is not sys.stdout:
            out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
