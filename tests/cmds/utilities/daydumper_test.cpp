// daydumper: the indicator table, its rounding, the table file and the level
// sets, in process and against pandas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <date/date.h>

#include "app/session/cli.h"
#include "cmds/utilities/daydumper.h"
#include "support/python_oracle.h"
#include "support/scratch.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/log.h"
#include "velk/ourjson.h"
#include "velk/value.h"

namespace {

namespace dd = cmds::daydump;
using korvane::testing::CommandSession;
using korvane::testing::ScopedTempDir;

constexpr int64_t kDay = 86400;

// A bar on a calendar day, `day` days after 2024-01-01.
tws::BarData dayBar(int day, double open, double high, double low, double close, double volume = 1000,
                    double average = 0, int count = 10) {
  tws::BarData b;
  b.date = date::sys_days(date::year(2024) / 1 / 1) + date::days(day);
  b.dateOnly = true;
  b.open = open;
  b.high = high;
  b.low = low;
  b.close = close;
  b.volume = volume;
  b.average = average == 0 ? close : average;
  b.barCount = count;
  return b;
}

std::vector<tws::BarData> closesAsBars(const std::vector<double>& closes) {
  std::vector<tws::BarData> bars;
  for (size_t i = 0; i < closes.size(); ++i)
    bars.push_back(dayBar(static_cast<int>(i), closes[i], closes[i] + 1.5, closes[i] - 1.25, closes[i]));
  return bars;
}

// Prices on a cent grid (or whole), so that averages and ties land where
// real ones do.
std::vector<tws::BarData> randomBars(size_t n, uint32_t seed, bool dateOnly, bool wholePrices) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> step(-150, 150);
  std::uniform_int_distribution<int> wick(0, 120);
  std::uniform_int_distribution<int> vol(100, 100000);
  const double unit = wholePrices ? 1.0 : 100.0;
  double price = 1275.0;
  std::vector<tws::BarData> bars;
  for (size_t i = 0; i < n; ++i) {
    const double open = price;
    price = std::max(1.0, price + step(rng) / unit);
    tws::BarData b = dayBar(static_cast<int>(i), open, std::max(open, price) + wick(rng) / unit,
                            std::min(open, price) - wick(rng) / unit, price, vol(rng),
                            std::round((open + price) * 50) / 100.0, static_cast<int>(i % 97));
    if (!dateOnly) {
      b.dateOnly = false;
      b.date = date::sys_days(date::year(2024) / 1 / 2) + std::chrono::hours(14) +
               std::chrono::minutes(30 + static_cast<int>(i));
      b.timeZone = "US/Eastern";
    }
    bars.push_back(b);
  }
  return bars;
}

const dd::Column& col(const dd::BarTable& t, const std::string& name) {
  const dd::Column* c = t.find(name);
  if (!c) throw std::runtime_error("no column " + name);
  return *c;
}

std::string levelsText(const std::vector<app::LevelLevels>& levels) {
  std::string out;
  for (const auto& l : levels) out += l.levelType + "/" + std::to_string(l.lookback) + "/" + l.lookbackName + " ";
  return out;
}

// ---- the table ----------------------------------------------------------------

TEST(DayDumperTable, BarSizesAndFileNames) {
  const std::pair<const char*, std::optional<int64_t>> sizes[] = {
      {"1 secs", 1},          {"30 secs", 30},        {"1 min", 60},        {"2 mins", 120},
      {"5 mins", 300},        {"20 mins", 1200},      {"30 mins", 1800},    {"1 hour", 3600},
      {"8 hours", 28800},     {"1 day", 86400},       {"1 week", 604800},   {"1 month", 2592000},
      {"1 Day", std::nullopt}, {"1 mins", std::nullopt}, {"", std::nullopt}, {"1 day ", std::nullopt},
  };
  for (const auto& [text, secs] : sizes) EXPECT_EQ(dd::barDiffSec(text), secs) << text;

  EXPECT_EQ(dd::tableFileName("AAPL", 86400), "AAPL.86400.table.json");
  EXPECT_EQ(dd::tableFileName("/ESZ5", 300), ",ESZ5.300.table.json");
  EXPECT_EQ(dd::tableFileName("BRK B", 60), "BRK_B.60.table.json");
}

TEST(DayDumperTable, FiveDailyRows) {
  const dd::BarTable t = dd::barTable(closesAsBars({10, 11, 12, 13, 14.5}), 2);
  ASSERT_EQ(t.rows(), 5u);
  std::vector<std::string> names;
  for (const auto& c : t.columns) names.push_back(c.name);
  const std::vector<std::string> want = {
      "open",    "high",     "low",     "close",    "volume", "average", "barCount", "diff",     "sma_5",
      "5\u00b1", "sma_10",   "10\u00b1", "sma_20",  "20\u00b1", "sma_30", "30\u00b1", "sma_60",  "60\u00b1",
      "sma_220", "220\u00b1", "sma_325", "325\u00b1", "bb_2",   "bb_0",   "bb_-2",   "bb_zscore", "range",
      "atr"};
  EXPECT_EQ(names, want);

  const auto& sma5 = col(t, "sma_5").num;
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(sma5[i])) << i;
  EXPECT_DOUBLE_EQ(sma5[4], 12.1);
  EXPECT_EQ(col(t, "5\u00b1").text, (std::vector<std::string>{"=", "=", "=", "=", "+"}));
  for (const char* name : {"sma_10", "bb_2", "bb_0", "bb_-2", "bb_zscore", "atr"})
    for (double v : col(t, name).num) EXPECT_TRUE(std::isnan(v)) << name;
  for (const auto& m : col(t, "10\u00b1").text) EXPECT_EQ(m, "=");
  EXPECT_TRUE(std::isnan(col(t, "diff").num[0]));
  EXPECT_EQ(col(t, "diff").num[4], 1.5);
  EXPECT_EQ(col(t, "range").num[2], 2.75);
  EXPECT_EQ(col(t, "close").dtype, dd::Dtype::NullableFloat);
  EXPECT_EQ(col(t, "volume").dtype, dd::Dtype::Int);
  EXPECT_EQ(col(t, "diff").dtype, dd::Dtype::NullableFloat);
}

TEST(DayDumperTable, TwentyEqualClosesMakeFlatBandsAndNoZScore) {
  const dd::BarTable t = dd::barTable(closesAsBars(std::vector<double>(25, 101.37)), 2);
  for (size_t i = 19; i < 25; ++i) {
    EXPECT_EQ(col(t, "bb_2").num[i], 101.37) << i;
    EXPECT_EQ(col(t, "bb_0").num[i], 101.37) << i;
    EXPECT_EQ(col(t, "bb_-2").num[i], 101.37) << i;
    EXPECT_TRUE(std::isnan(col(t, "bb_zscore").num[i])) << i;
  }
  EXPECT_TRUE(std::isnan(col(t, "bb_2").num[18]));
}

TEST(DayDumperTable, WilderAverageTrueRange) {
  // True ranges 4, 6 (high against the previous close), 3, 3, 3, 3, 9.
  const std::vector<double> high = {12, 16, 13, 13, 13, 13, 20};
  const std::vector<double> low = {8, 11, 10, 10, 10, 10, 11};
  const std::vector<double> close = {10, 12, 11, 11, 11, 11, 19};
  const std::vector<double> a = dd::atr(high, low, close, 6);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(a[i])) << i;
  double w = 4;
  for (double tr : {6.0, 3.0, 3.0, 3.0, 3.0}) w = (5 * w + tr) / 6;
  EXPECT_NEAR(a[5], w, 1e-12);
  EXPECT_NEAR(a[6], (5 * w + 9) / 6, 1e-12);
  // Missing values are skipped and do not count towards the first six.
  const std::vector<double> gappy = {1, NAN, 2, 3, 4, 5, 6};
  const std::vector<double> g = dd::wwma(gappy, 6);
  EXPECT_TRUE(std::isnan(g[5]));
  EXPECT_FALSE(std::isnan(g[6]));
}

// ---- rounding and the differential checks against pandas -------------------

std::string barsJson(const std::vector<tws::BarData>& bars, int digits, const std::vector<double>& probes = {}) {
  velk::List rows;
  for (const auto& b : bars) {
    std::string d = b.dateText();
    if (!b.dateOnly) {
      d[10] = 'T';
      d += "-05:00";  // the bars here are in US/Eastern winter time
    }
    rows.push_back(velk::Value(velk::List{velk::Value(d), velk::Value(b.open), velk::Value(b.high),
                                          velk::Value(b.low), velk::Value(b.close), velk::Value(b.volume),
                                          velk::Value(b.average), velk::Value(b.barCount)}));
  }
  velk::List p;
  for (double v : probes) p.push_back(velk::Value(v));
  velk::Map m;
  m.set(velk::Value("dateOnly"), velk::Value(bars.empty() || bars.front().dateOnly));
  m.set(velk::Value("digits"), velk::Value(digits));
  m.set(velk::Value("bars"), velk::Value(std::move(rows)));
  m.set(velk::Value("probe"), velk::Value(std::move(p)));
  return velk::toJson(velk::Value(std::move(m)));
}

bool pandasMissing() { return !korvane::testing::havePythonModule("pandas"); }

TEST(DayDumperOracle, RoundingTiesAsPandasRoundsThem) {
  if (pandasMissing()) GTEST_SKIP() << "python3-pandas is not installed";
  const std::vector<double> probes = {1275.345, 0.125,  0.375, 2.675, 1.005, -0.125,     -1275.345, 2.5, 3.5,
                                      0.285,    1.115,  4.355, 100.0, 1e-7,  123456.785, 0.0,       -0.0};
  for (int digits : {0, 1, 2, 4}) {
    const auto lines = korvane::testing::runPythonLines("cmds/utilities/daydumper_oracle.py",
                                                        {barsJson(closesAsBars({1, 2}), digits, probes)});
    ASSERT_EQ(lines.size(), 1u);
    const velk::Value answer = velk::ourjson::loads(lines[0]);
    const velk::List& want = answer.asMap().at(velk::Value("round")).asList();
    ASSERT_EQ(want.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i)
      EXPECT_EQ(dd::roundLikeTable(probes[i], digits), want[i].asFloat())
          << probes[i] << " to " << digits << " digits";
  }
  EXPECT_EQ(dd::roundLikeTable(1275.345, 2), 1275.34);
}

bool closeEnough(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

void expectSameValue(const velk::Value& ours, const velk::Value& theirs, const std::string& where) {
  if (theirs.isNone() || ours.isNone()) {
    EXPECT_TRUE(theirs.isNone() && ours.isNone()) << where << ": ours " << ours.repr() << " pandas " << theirs.repr();
    return;
  }
  if (theirs.kind() == velk::Value::Kind::Text) {
    EXPECT_EQ(ours.repr(), theirs.repr()) << where;
    return;
  }
  EXPECT_TRUE(closeEnough(ours.asFloat(), theirs.asFloat()))
      << where << ": ours " << ours.repr() << " pandas " << theirs.repr();
}

struct Dataset {
  const char* what;
  std::vector<tws::BarData> bars;
  int digits;
};

std::vector<Dataset> datasets() {
  return {
      {"daily cents", randomBars(400, 11, true, false), 2},
      {"minute bars", randomBars(350, 12, false, false), 2},
      {"whole prices", randomBars(260, 13, true, true), 2},
      {"four digits", randomBars(120, 14, true, false), 4},
      {"short", randomBars(3, 15, true, false), 2},
  };
}

TEST(DayDumperOracle, ColumnsBeforeRoundingMatchPandas) {
  if (pandasMissing()) GTEST_SKIP() << "python3-pandas is not installed";
  const std::vector<Dataset> sets = datasets();
  std::vector<std::string> lines;
  for (const auto& d : sets) lines.push_back(barsJson(d.bars, d.digits));
  const auto answers = korvane::testing::runPythonLines("cmds/utilities/daydumper_oracle.py", lines);
  ASSERT_EQ(answers.size(), sets.size());
  for (size_t k = 0; k < sets.size(); ++k) {
    const dd::BarTable t = dd::barTable(sets[k].bars, sets[k].digits);
    const velk::Value answer = velk::ourjson::loads(answers[k]);
    const velk::Map& want = answer.asMap().at(velk::Value("columns")).asMap();
    ASSERT_EQ(want.size(), t.columns.size()) << sets[k].what;
    for (const auto& c : t.columns) {
      ASSERT_TRUE(want.contains(velk::Value(c.name))) << c.name;
      const velk::List& cells = want.at(velk::Value(c.name)).asList();
      ASSERT_EQ(cells.size(), t.rows());
      for (size_t r = 0; r < t.rows(); ++r) {
        const std::string where = std::string(sets[k].what) + " " + c.name + "[" + std::to_string(r) + "]";
        if (c.dtype == dd::Dtype::Text) {
          EXPECT_EQ(cells[r].asText(), c.text[r]) << where;
        } else {
          expectSameValue(std::isnan(c.num[r]) ? velk::Value() : velk::Value(c.num[r]), cells[r], where);
        }
      }
    }
  }
}

TEST(DayDumperOracle, TableFileMatchesPandasTableJson) {
  if (pandasMissing()) GTEST_SKIP() << "python3-pandas is not installed";
  const std::vector<Dataset> sets = datasets();
  std::vector<std::string> lines;
  for (const auto& d : sets) lines.push_back(barsJson(d.bars, d.digits));
  const auto answers = korvane::testing::runPythonLines("cmds/utilities/daydumper_oracle.py", lines);
  ASSERT_EQ(answers.size(), sets.size());
  for (size_t k = 0; k < sets.size(); ++k) {
    dd::BarTable t = dd::barTable(sets[k].bars, sets[k].digits);
    dd::roundTable(t, sets[k].digits);
    const velk::Value ours = velk::ourjson::loads(dd::tableJson(t));
    const velk::Value answer = velk::ourjson::loads(answers[k]);
    const velk::Value& want = answer.asMap().at(velk::Value("file"));
    const velk::Map& os = ours.asMap().at(velk::Value("schema")).asMap();
    const velk::Map& ws = want.asMap().at(velk::Value("schema")).asMap();
    EXPECT_EQ(velk::toJson(os.at(velk::Value("fields"))), velk::toJson(ws.at(velk::Value("fields"))))
        << sets[k].what;
    EXPECT_EQ(velk::toJson(os.at(velk::Value("primaryKey"))), velk::toJson(ws.at(velk::Value("primaryKey"))));
    EXPECT_EQ(os.at(velk::Value("pandas_version")).asText(), ws.at(velk::Value("pandas_version")).asText());

    const velk::List& od = ours.asMap().at(velk::Value("data")).asList();
    const velk::List& wd = want.asMap().at(velk::Value("data")).asList();
    ASSERT_EQ(od.size(), wd.size()) << sets[k].what;
    for (size_t r = 0; r < od.size(); ++r) {
      const velk::Map& orow = od[r].asMap();
      const velk::Map& wrow = wd[r].asMap();
      ASSERT_EQ(orow.size(), wrow.size());
      for (const auto& [key, value] : wrow)
        expectSameValue(orow.at(key), value, std::string(sets[k].what) + " row " + std::to_string(r) + " " + key.str());
    }
  }
}

// ---- the level sets -------------------------------------------------------------

dd::BarTable roundedTable(const std::vector<tws::BarData>& bars) {
  dd::BarTable t = dd::barTable(bars, 2);
  dd::roundTable(t, 2);
  return t;
}

TEST(DayDumperLevels, WhatEachBarLengthYields) {
  const dd::BarTable longTable = roundedTable(randomBars(330, 21, true, false));  // every column filled
  const dd::BarTable shortTable = roundedTable(closesAsBars({10, 11, 12, 13, 14.5}));
  const int64_t lastDay = longTable.dates.back();
  const int64_t past = lastDay + 10 * kDay;  // every row is of an earlier day
  const int64_t shortLast = shortTable.dates.back();
  const std::string avgs = "sma/5/5 sma/10/10 sma/20/20 sma/30/30 sma/60/60 sma/220/220 sma/325/325 ";
  const std::string bands = "bb_2 today/2/2 bb_0 today/0/0 bb_-2 today/-2/-2 ";
  const std::string prevBars =
      "open previous/86400/1 day high previous/86400/1 day low previous/86400/1 day "
      "close previous/86400/1 day average previous/86400/1 day ";
  const std::string prevBands = "bb_2 previous/2/2 bb_0 previous/0/0 bb_-2 previous/-2/-2 ";
  const std::string lastBars =
      "open today/86400/1 day high today/86400/1 day low today/86400/1 day close today/86400/1 day "
      "average today/86400/1 day ";
  struct Case {
    const char* what;
    const dd::BarTable* table;
    int64_t secs;
    int64_t today;
    std::string want;
  };
  const Case cases[] = {
      {"daily, five rows", &shortTable, 86400, shortLast + 10 * kDay, prevBars + lastBars + "sma/5/5 "},
      {"daily, five rows, last of today", &shortTable, 86400, shortLast,
       prevBars + "open today/86400/1 day sma/5/5 "},
      {"daily, last of today", &longTable, 86400, lastDay,
       prevBars + prevBands + "open today/86400/1 day " + avgs + bands},
      {"thirty minutes, both of today", &longTable, 1800, lastDay - kDay,
       "open previous/1800/30 minutes " + prevBands + "open today/1800/30 minutes " + avgs + bands},
      {"daily, nothing of today", &longTable, 86400, past, prevBars + prevBands + lastBars + avgs + bands},
      {"five minutes", &longTable, 300, past, avgs},
      {"one minute", &longTable, 60, past, avgs},
      {"one minute, short history", &shortTable, 60, past, "sma/5/5 "},
  };
  for (const auto& c : cases) EXPECT_EQ(levelsText(dd::buildLevels(*c.table, c.secs, c.today)), c.want) << c.what;

  const auto levels = dd::buildLevels(longTable, 86400, past);
  const size_t last = longTable.rows() - 1;
  EXPECT_EQ(levels.front().level, col(longTable, "open").num[last - 1]);
  EXPECT_EQ(levels.back().level, col(longTable, "bb_-2").num[last]);
}

TEST(DayDumperLevels, OneRowHasNoPreviousBar) {
  const dd::BarTable t = roundedTable(closesAsBars({10}));
  EXPECT_THROW(dd::buildLevels(t, 60, 0), velk::ValueTypeError);
}

// ---- the command on the session ----------------------------------------------------

struct DumperSession {
  DumperSession() : dir("daydumper") { ::setenv("KORVANE_DATA_DIR", dir.path.c_str(), 1); }
  std::filesystem::path file(const std::string& name) const {
    return std::filesystem::path(dir.path) / "bardb" / name;
  }
  app::ITicker* quote(const std::string& key) {
    auto it = s.session().quoteState.find(app::LookupKey(key));
    return it == s.session().quoteState.end() ? nullptr : it->second.get();
  }
  CommandSession s;
  ScopedTempDir dir;  // made after the session's scratch directory, so its path is the one set
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(DayDumperCommand, UntrackedSymbolWritesTheFileAndAttachesNothing) {
  DumperSession d;
  velk::log::Capture cap(velk::log::INFO);
  const size_t from = d.s.live.mark();
  const velk::RunResult r = d.s.run("daydumper aapl");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_TRUE(r.value.isNone());
  const auto path = d.file("AAPL.86400.table.json");
  ASSERT_TRUE(std::filesystem::exists(path)) << cap.joined();
  const velk::Value doc = velk::ourjson::loads(readFile(path));
  EXPECT_GE(doc.asMap().at(velk::Value("data")).asList().size(), 2u);
  EXPECT_EQ(korvane::testing::countLines(cap, "AAPL History :: Row count:"), 1u) << cap.joined();
  EXPECT_EQ(korvane::testing::countLines(cap, "Bar length: 1 day (86400 seconds)"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Saved to: " + path.string()), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[AAPL] Created Level Breacher alerting hierarchy:\n"), 1u);
  EXPECT_EQ(korvane::testing::countLines(
                cap, "[AAPL] Symbol not tracked in quoteState, skipping level update (run 'add AAPL' first"),
            1u)
      << cap.joined();
  const auto hist = d.s.live.frames(tws::out::REQ_HISTORICAL_DATA, from);
  ASSERT_EQ(hist.size(), 1u);
  std::string fields = "|";
  for (const auto& f : hist.front()) fields += f + "|";
  EXPECT_NE(fields.find("|7 D|"), std::string::npos) << fields;
  EXPECT_NE(fields.find("|1 day|"), std::string::npos) << fields;
  EXPECT_NE(fields.find("|TRADES|"), std::string::npos) << fields;
  EXPECT_TRUE(d.s.live.frames(tws::out::PLACE_ORDER, from).empty());
}

TEST(DayDumperCommand, LevelSetsAttachedByBarLength) {
  DumperSession d;
  ASSERT_TRUE(d.s.run("add AAPL").ran());
  app::ITicker* q = d.quote("AAPL");
  ASSERT_NE(q, nullptr);

  ASSERT_TRUE(d.s.run("daydumper AAPL").ran());
  ASSERT_EQ(q->levels.size(), 1u);
  EXPECT_EQ(q->levels[0].first, 86400);
  EXPECT_EQ(q->levels[0].second.durationName, "1 day");
  EXPECT_TRUE(q->levels[0].second.enabled);
  ASSERT_FALSE(q->levels[0].second.levels.empty());
  EXPECT_EQ(q->levels[0].second.levels.front().levelType, "open previous");

  // Switched off, then replaced by the next run of the same bar length.
  q->levels[0].second.enabled = false;
  ASSERT_TRUE(d.s.run("daydumper AAPL 10").ran());
  ASSERT_EQ(q->levels.size(), 1u);
  EXPECT_TRUE(q->levels[0].second.enabled);

  // Another bar length goes beside it, in a file of its own.
  ASSERT_TRUE(d.s.run("daydumper AAPL 2 \"30 mins\"").ran());
  ASSERT_EQ(q->levels.size(), 2u);
  EXPECT_EQ(q->levels[1].first, 1800);
  EXPECT_TRUE(std::filesystem::exists(d.file("AAPL.1800.table.json")));
  EXPECT_TRUE(std::filesystem::exists(d.file("AAPL.86400.table.json")));
}

TEST(DayDumperCommand, FailedWriteRaisesAndAttachesNothing) {
  DumperSession d;
  ASSERT_TRUE(d.s.run("add AAPL").ran());
  { std::ofstream blocker(std::filesystem::path(d.dir.path) / "bardb"); }  // a file where the folder goes
  EXPECT_ANY_THROW(d.s.run("daydumper AAPL"));
  EXPECT_TRUE(d.quote("AAPL")->levels.empty());
}

TEST(DayDumperCommand, RefusalsWriteNothing) {
  DumperSession d;
  ASSERT_TRUE(d.s.run("add AAPL").ran());
  velk::log::Capture cap(velk::log::INFO);

  // A symbol the broker does not know.
  const velk::RunResult unknown = d.s.run("daydumper NOSUCHSYM");
  ASSERT_TRUE(unknown.ran());
  EXPECT_EQ(korvane::testing::countLines(cap, "Symbol not found? Can't perform a lookup!"), 1u) << cap.joined();

  // A back that is no whole number is refused before the run.
  EXPECT_FALSE(d.s.run("daydumper AAPL soon").ran());

  // A back whose duration cannot be written is refused before any request.
  const size_t from = d.s.live.mark();
  try {
    d.s.run("daydumper AAPL 9223372036854775807");
    ADD_FAILURE() << "a back of int64's largest value ran";
  } catch (const velk::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("at most 9223372036854775443 days"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(d.s.live.frames(tws::out::REQ_HISTORICAL_DATA, from).empty());
  EXPECT_FALSE(std::filesystem::exists(d.file("AAPL.86400.table.json")));
  EXPECT_TRUE(d.quote("AAPL")->levels.empty());
}

}  // namespace
