// align end to end: four straddle runs on DIA's options of 2030-12-20 over
// POST /api/v1/execute, their quotes saved with the client's snapshot, and a
// run whose verticals fall on one strike answering the straddle's failure.
#include <gtest/gtest.h>

#include <string>

#include "cmds/quotes/dia_options_service.h"
#include "velk/diskcache.h"
#include "velk/value.h"

namespace {

using korvane::testing::ServiceHarness;
using namespace korvane::testing::dia;

// The saved quote list's contracts (read after the daemon stopped), -1 when none.
int savedQuotes(const ServiceHarness& svc) {
  velk::DiskCache cache((svc.dataDir() / "cache-multipurpose").string());
  auto got = cache.get(velk::Value(velk::Tuple{{velk::Value("quotes"), velk::Value("client-0")}}));
  if (!got) return -1;
  return static_cast<int>(got->asMap().at(velk::Value("contracts")).asList().size());
}

TEST(AlignOverHttp, AddsTheStraddleStrangleAndVerticalsAndSavesThem) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  DiaService env;
  ServiceHarness& svc = *env.svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // Both strikes of each vertical at 5 points: the put vertical's legs fall
  // on one strike, and the straddle's refusal of those offsets is align's.
  // The first run adds DIA's quote; until its prices arrive the straddles
  // find no market price and align refuses with that reason, so run it until
  // the quote is in.
  korvane::testing::e2e::Answer collapsed;
  korvane::testing::e2e::eventually(
      [&] {
        collapsed = svc.execute("align DIA 5 0");
        if (collapsed.body.find("Both legs of the vertical") != std::string::npos) return true;
        return collapsed.status != 400 && !(collapsed.status == 200 && collapsed.json.at("result").is_null());
      },
      20);
  EXPECT_EQ(collapsed.status, 400) << collapsed.body;
  EXPECT_NE(collapsed.body.find("Both legs of the vertical fall on strike"), std::string::npos) << collapsed.body;

  // At the money 500: the 500 straddle, the 505/495 strangle, the 495/490
  // put vertical and the 505/510 call vertical, each spread with its bag.
  auto a = svc.execute("align dia 5 5");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.json.at("result").is_null()) << a.body;
  ASSERT_TRUE(svc.stopService());
  EXPECT_EQ(savedQuotes(svc), 9) << "DIA, 490P 495P 500C 500P 505C 510C and the two verticals' bags";
  EXPECT_EQ(svc.report().find("\"placements\":[{"), std::string::npos) << "nothing was placed";
}

}  // namespace
