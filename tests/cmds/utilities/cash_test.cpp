// cash: the projection table in the log and the unrounded figures in the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/value.h"

namespace {

using korvane::testing::CommandSession;

void setAccount(app::DEREVerizadUvo& s, const std::string& tag, double v) {
  for (auto& [k, old] : s.accountStatus)
    if (k == tag) old = v;
}

double at(const velk::Value& m, const char* outer, const char* inner = nullptr) {
  const velk::Value& o = m.asMap().at(velk::Value(outer));
  return inner ? o.asMap().at(velk::Value(inner)).asFloat() : o.asFloat();
}

std::string frameText(const velk::log::Capture& cap) {
  for (const auto& t : cap.texts())
    if (t.rfind("FRAME|", 0) == 0) return t;
  return {};
}

TEST(Cash, ProjectionsOfAvailableFundsAndNetLiquidation) {
  CommandSession s;
  struct Case {
    double avail, net;
    std::vector<std::string> shown;  // every cell the table must show
  };
  const Case cases[] = {
      {0.0, 0.0, {"$0.00"}},
      {1000, 5000,
       {"$1,000.00", "$2,000.00", "$4,000.00", "$909.09", "$1,818.18", "$3,636.36", "$5,000.00", "$10,000.00",
        "$20,000.00", "$4,545.45", "$9,090.91", "$18,181.82"}},
      {-250, 1e6, {"$-250.00", "$-500.00", "$-1,000.00", "$1,000,000.00", "$3,636,363.64"}},
  };
  for (const auto& c : cases) {
    setAccount(s.session(), "AvailableFunds", c.avail);
    setAccount(s.session(), "NetLiquidation", c.net);
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run("cash");
    ASSERT_TRUE(r.ran());
    const velk::Value& v = r.value;
    const double a = c.avail, n = c.net;
    EXPECT_EQ(at(v, "available_funds"), a);
    EXPECT_EQ(at(v, "net_liquidation"), n);
    EXPECT_EQ(at(v, "cash", "available_full"), a);
    EXPECT_EQ(at(v, "cash", "available_overnight"), a * 2);
    EXPECT_EQ(at(v, "cash", "available_day"), a * 4);
    EXPECT_EQ(at(v, "cash", "buffer_full"), a / 1.1);
    EXPECT_EQ(at(v, "cash", "buffer_overnight"), (a * 2) / 1.1);
    EXPECT_EQ(at(v, "cash", "buffer_day"), (a * 4) / 1.1);
    EXPECT_EQ(at(v, "net", "net_full"), n);
    EXPECT_EQ(at(v, "net", "net_overnight"), n * 2);
    EXPECT_EQ(at(v, "net", "net_day"), n * 4);
    EXPECT_EQ(at(v, "net", "buffer_full"), n / 1.1);
    EXPECT_EQ(at(v, "net", "buffer_overnight"), (n * 2) / 1.1);
    EXPECT_EQ(at(v, "net", "buffer_day"), (n * 4) / 1.1);

    EXPECT_NE(cap.joined().find("INFO|Row count: 4"), std::string::npos) << cap.joined();
    const std::string table = frameText(cap);
    for (const auto& cell : c.shown) EXPECT_NE(table.find(cell), std::string::npos) << cell << "\n" << table;
  }
}

TEST(Cash, TableLayoutAndKeyOrder) {
  CommandSession s;
  setAccount(s.session(), "AvailableFunds", 1000);
  setAccount(s.session(), "NetLiquidation", 5000);
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult r = s.run("cash");
  // The buffer figures are not rounded in the result, only in the table.
  EXPECT_EQ(velk::toJson(r.value),
            "{\"available_funds\":1000.0,\"net_liquidation\":5000.0,\"cash\":{\"available_full\":1000.0,"
            "\"available_overnight\":2000.0,\"available_day\":4000.0,\"buffer_full\":909.090909090909,"
            "\"buffer_overnight\":1818.181818181818,\"buffer_day\":3636.363636363636},\"net\":{\"net_full\":5000.0,"
            "\"net_overnight\":10000.0,\"net_day\":20000.0,\"buffer_full\":4545.454545454545,"
            "\"buffer_overnight\":9090.90909090909,\"buffer_day\":18181.81818181818}}");
  EXPECT_EQ(frameText(cap),
            "FRAME|\n"
            "                   Cash   Overnight         Day\n"
            "Avail Full    $1,000.00   $2,000.00   $4,000.00\n"
            "Avail Buffer    $909.09   $1,818.18   $3,636.36\n"
            "Net Full      $5,000.00  $10,000.00  $20,000.00\n"
            "Net Buffer    $4,545.45   $9,090.91  $18,181.82\n");
}

TEST(Cash, AMissingAccountTagEndsTheRunWithoutAResult) {
  CommandSession s;
  auto& st = s.session().accountStatus;
  std::erase_if(st, [](const auto& kv) { return kv.first == "NetLiquidation"; });
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_ANY_THROW(s.run("cash"));
  EXPECT_EQ(frameText(cap), "");
}

}  // namespace
