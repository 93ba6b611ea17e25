// Restoring a saved group: every member goes to `add`, also when the group is
// larger than the symbols one request may name.
#include "cmds/quote_mgmt/qrestore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cmds/quote_mgmt/groups.h"
#include "cmds/symbol_bound.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

// Whether the broker was asked for the contract of `symbol`.
bool asked(CommandSession& s, const std::string& symbol) {
  for (const auto& f : s.gateway().received())
    if (f.msgId == static_cast<int>(tws::out::REQ_CONTRACT_DATA) &&
        std::find(f.fields.begin(), f.fields.end(), symbol) != f.fields.end())
      return true;
  return false;
}

// The broker's pace makes a whole restore of so many symbols take minutes:
// the run is watched for a few seconds, long enough to see the group handed
// on rather than refused at once as one request of too many words.
TEST(QuoteGroupRestore, AGroupLargerThanOneRequestsBoundIsHandedOnNotRefused) {
  CommandSession s;
  const size_t members = cmds::kMostRequestSymbols + 500;
  velk::Set group;
  for (size_t i = 0; i < members; ++i) group.insert(velk::Value("Q" + std::to_string(i)));
  s.session().cache->set(cmds::groupKey("big"), velk::Value(std::move(group)));
  velk::log::Capture cap;
  bool finished = true;
  try {
    s.run("qrestore big", 5);
  } catch (const velk::TimeoutError&) {
    finished = false;  // still qualifying: it was not refused
  }
  EXPECT_FALSE(finished);
  EXPECT_EQ(cap.joined().find("Failed validation"), std::string::npos) << cap.joined().substr(0, 400);
  EXPECT_TRUE(asked(s, "Q0"));  // the first piece reached the broker
}

}  // namespace
