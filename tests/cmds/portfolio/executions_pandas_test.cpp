// The executions day, half-hour and order tables of generated fills against
// the same grouping done by pandas (groupby and resample).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <date/tz.h>

#include "cmds/portfolio/executions.h"
#include "support/python_oracle.h"
#include "tws/wire.h"
#include "velk/log.h"

namespace {

using Fills = std::vector<std::pair<int64_t, std::shared_ptr<tws::Fill>>>;

// The reference: fills as "epoch side shares price orderId commission realized"
// (realized "nan" when missing); answers one line per table row.
constexpr const char* kOracle = R"PY(
import sys
import numpy as np
import pandas as pd

rows = []
for line in sys.stdin:
    t, side, shares, price, oid, comm, real = line.split()
    rows.append(dict(ts=pd.Timestamp(int(t), unit="s", tz="UTC"), side=side, shares=float(shares),
                     price=float(price), orderId=oid if oid != "0" else "", commission=float(comm),
                     realizedPNL=float(real)))
df = pd.DataFrame(rows)
df["local"] = df.ts.dt.tz_convert("US/Eastern")
east = df.local
df["day"] = (east.dt.tz_localize(None).dt.normalize() + pd.to_timedelta((east.dt.hour >= 18).astype(int), unit="D"))
df["profit"] = df.realizedPNL.where(df.realizedPNL > 0)
df["loss"] = df.realizedPNL.where(df.realizedPNL < 0)
opening = (df.realizedPNL == 0) | df.realizedPNL.isna()
df["opening"] = df.orderId.where(opening)
df["closing"] = df.orderId.where(~opening)
agg = dict(realizedPNL=("realizedPNL", "sum"), orders=("orderId", "nunique"), executions=("orderId", "count"),
           profit=("profit", "count"), loss=("loss", "count"), opening=("opening", "nunique"),
           closing=("closing", "nunique"))

def out(prefix, label, g):
    print("%s|%s|%.2f|%d|%d|%d|%d|%d|%d" % (prefix, label, g.realizedPNL, g.orders, g.executions, g.profit, g.loss,
                                            g.opening, g.closing))

for day, g in df.groupby("day").agg(**agg).iterrows():
    out("day", day.strftime("%Y-%m-%d"), g)
for day, part in df.groupby("day"):
    r = part.set_index("local").sort_index().resample("30min")
    # pandas' nunique over an empty bucket is 0, its count 0, its sum 0.
    table = pd.DataFrame(dict(realizedPNL=r.realizedPNL.sum(), orders=r.orderId.nunique(),
                              executions=r.orderId.count(), profit=r.profit.count(), loss=r.loss.count(),
                              opening=r.opening.nunique(), closing=r.closing.nunique()))
    for start, g in table.iterrows():
        out("half " + day.strftime("%Y-%m-%d"), start.strftime("%Y-%m-%d %H:%M:%S%z"), g)
df["total"] = (df.shares * df.price * 100).round() / 100
for key, g in df.groupby(["orderId", "side"]):
    print("order|%s|%s|%.6f|%.2f|%.2f|%.2f" % (key[0], key[1], g.price.mean(), g.shares.sum(), g.total.sum(),
                                              g.commission.sum()))
)PY";

// A 64-bit linear congruential generator with a fixed seed, so the 300 fills come out the same on
// each run and a mismatch can be reproduced. The unsigned arithmetic wraps modulo 2^64 by design.
struct Gen {
  uint64_t s = 12345;
  // The comma operator stores the new state first and then returns its top 31 bits. The low bits
  // of such a generator repeat after short periods (the lowest one just alternates), which would
  // show in the % 2 and % 4 draws below.
  uint64_t next() { return s = s * 6364136223846793005ULL + 1442695040888963407ULL, s >> 33; }
};

// Text comes back bare, without the quotes repr might add, so that it can be compared with what
// Python prints.
std::string show(const velk::Value& v) {
  if (velk::Frame::isMissing(v)) return "nan";
  return v.kind() == velk::Value::Kind::Text ? v.asText() : v.repr();
}

// "1,234.50" back to "1234.50".
std::string plain(std::string s) {
  // strtod and std::stod stop at a comma, so "1,234.50" left as it is would be read as 1.
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return s;
}

// Writes one table row in the field order of the oracle's out(): prefix, label, realized sum,
// orders, executions, profit, loss, opening, closing. The two sides are matched by position, so a
// change of order here needs the same change in the Python source.
std::string countsLine(const std::string& prefix, const std::string& label, const velk::Frame& f, size_t i) {
  char buf[256];
  auto n = [&](const char* top, const char* sub) { return f.column(top, sub).at(i).asInt(); };
  std::snprintf(buf, sizeof buf, "%s|%s|%s|%lld|%lld|%lld|%lld|%lld|%lld", prefix.c_str(), label.c_str(),
                plain(show(f.column("realizedPNL", "sum").at(i))).c_str(), (long long)n("orderId", "orders"),
                (long long)n("orderId", "executions"), (long long)n("profit", "count"), (long long)n("loss", "count"),
                (long long)n("opening", "nunique"), (long long)n("closing", "nunique"));
  return buf;
}

// Empty fields are kept: "order||BOT" gives "order", "" and "BOT". Fills with order id 0 have a
// blank id, and dropping it would shift the later fields by one.
std::vector<std::string> fields(const std::string& s) {
  std::vector<std::string> out;
  size_t b = 0;
  for (size_t e; (e = s.find('|', b)) != std::string::npos; b = e + 1) out.push_back(s.substr(b, e - b));
  out.push_back(s.substr(b));
  return out;
}

// Field by field; numbers within a cent, since price texts keep a sum's
// significant digits rather than exactly two decimals.
void sameLines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // A failed ASSERT leaves this helper but not the calling test, so a mismatch in the first pair
  // of tables does not stop the second pair from being compared.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const auto a = fields(got[i]), b = fields(want[i]);
    ASSERT_EQ(a.size(), b.size()) << got[i] << " vs " << want[i];
    for (size_t j = 0; j < a.size(); ++j) {
      char* endA = nullptr;
      char* endB = nullptr;
      const double x = std::strtod(a[j].c_str(), &endA), y = std::strtod(b[j].c_str(), &endB);
      // The first two fields are the table name and its label or order id, so they must match as
      // text. Later fields count as numbers when strtod consumed them to the end, which keeps
      // "BOT" and "SLD" as text. The check for an empty field is needed because strtod on "" also
      // stops at the terminator and would pass for 0.
      if (j > 1 && !a[j].empty() && *endA == 0 && *endB == 0)
        EXPECT_NEAR(x, y, 0.006) << got[i] << " vs " << want[i];
      else
        EXPECT_EQ(a[j], b[j]) << got[i] << " vs " << want[i];
    }
  }
}

// The same fills go down two paths: as tws::Fill objects into buildExecutionTables, and as text
// lines into pandas. Both results are turned into '|' separated lines and compared.
TEST(ExecutionTablesAgainstPandas, DayHalfHourAndOrderTables) {
  if (!korvane::testing::havePythonModule("pandas")) GTEST_SKIP() << "python3-pandas is not installed";
  Gen g;
  Fills fills;
  std::vector<std::string> input;
  // Three trading days of fills from 04:00 to 20:00 Eastern, some past 18:00.
  const int64_t base = 1704186000;  // 2024-01-02 04:00:00 US/Eastern
  for (int i = 0; i < 300; ++i) {
    auto f = std::make_shared<tws::Fill>();
    // The offset is up to three days, with about half of the fills moved back eight hours. The
    // range is therefore 2024-01-01 20:00 to just before 2024-01-05 04:00 Eastern, which puts
    // fills on both sides of the 18:00 day change.
    const int64_t t = base + static_cast<int64_t>(g.next() % (3 * 86400)) - (g.next() % 2 ? 0 : 8 * 3600);
    f->execution.time = tws::Time(std::chrono::seconds(t));
    f->execution.side = g.next() % 2 ? "BOT" : "SLD";
    // Whole shares from 1 to 50 and prices from 10.00 to 99.99 in whole cents, so the %.0f and
    // %.2f in the input line lose nothing.
    f->execution.shares = static_cast<double>(1 + g.next() % 50);
    f->execution.price = static_cast<double>(1000 + g.next() % 9000) / 100;
    // Ids run from 0 to 39, so 300 fills share orders, often with both sides under one id. Id 0
    // becomes a blank id in the oracle.
    f->execution.orderId = static_cast<int>(g.next() % 40);
    f->commissionReport.commission = static_cast<double>(g.next() % 300) / 100;
    // A quarter of the draws give a zero figure and a quarter an unset one, both of which count as
    // opening. The rest run from -100.0 to 100.0 in tenths.
    const int kind = static_cast<int>(g.next() % 4);
    f->commissionReport.realizedPNL =
        kind == 0 ? 0.0 : kind == 1 ? tws::UNSET_DOUBLE : static_cast<double>(static_cast<int64_t>(g.next() % 2001) - 1000) / 10;
    f->contract.symbol = f->contract.localSymbol = "AAPL";
    f->contract.conId = 265598;
    char line[160];
    // An unset figure is written as "nan", which Python's float() reads as missing. The marker's
    // own value would be summed as a huge profit.
    std::snprintf(line, sizeof line, "%lld %s %.0f %.2f %d %.2f %s", (long long)t, f->execution.side.c_str(),
                  f->execution.shares, f->execution.price, f->execution.orderId, f->commissionReport.commission,
                  kind == 1 ? "nan" : std::to_string(f->commissionReport.realizedPNL).c_str());
    input.push_back(line);
    fills.emplace_back(i, f);
  }
  const std::vector<std::string> want = korvane::testing::runPythonSource(kOracle, input);

  velk::log::Capture quiet;
  const cmds::ExecutionTables t = cmds::buildExecutionTables(fills, "US/Eastern");
  std::vector<std::string> got;
  for (size_t i = 0; i < t.days.rows(); ++i) got.push_back(countsLine("day", show(t.days.index()[i]), t.days, i));
  // Half-hour lines follow the day lines, as the oracle prints them. The bound is written i + 1 <
  // rows because rows - 1 would wrap around for an empty table.
  for (const auto& [day, h] : t.halfHours)
    for (size_t i = 0; i + 1 < h.rows(); ++i) {  // the "sum" row is ours alone
      std::string label = show(h.index()[i]);
      label.erase(label.size() - 3, 1);  // "-05:00" as pandas' %z writes it: "-0500"
      got.push_back(countsLine("half " + day, label, h, i));
    }
  // The order table groups by local symbol too; every fill here has one.
  std::vector<std::string> orders;
  const velk::Frame& o = t.orders;
  for (size_t i = 0; i < o.rows(); ++i) {
    char buf[200];
    // The mean price goes through stod to be printed with six decimals like the oracle's; the sums
    // stay text and are compared within the tolerance.
    std::snprintf(buf, sizeof buf, "order|%s|%s|%.6f|%s|%s|%s", show(o.column("orderId", "").at(i)).c_str(),
                  show(o.column("side", "").at(i)).c_str(),
                  std::stod(plain(show(o.column("price", "mean").at(i)))),
                  plain(show(o.column("shares", "sum").at(i))).c_str(),
                  plain(show(o.column("total", "sum").at(i))).c_str(),
                  plain(show(o.column("commission", "sum").at(i))).c_str());
    orders.push_back(buf);
  }
  // The oracle returns one list with the order lines last. Its length must be right before it is
  // cut at got.size(), or the iterators below could run past the end.
  ASSERT_EQ(want.size(), got.size() + orders.size());
  std::vector<std::string> wantTables(want.begin(), want.begin() + static_cast<long>(got.size()));
  std::vector<std::string> wantOrders(want.begin() + static_cast<long>(got.size()), want.end());
  // Our order table is sorted by first fill, pandas' by key: compare sorted.
  std::sort(orders.begin(), orders.end());
  // Each line begins with its order id and side, a pair that occurs once per table, so rounding in
  // the figures cannot change which lines are paired.
  std::sort(wantOrders.begin(), wantOrders.end());
  sameLines(got, wantTables);
  sameLines(orders, wantOrders);
}

}  // namespace
