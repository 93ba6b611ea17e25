// The add command against a session connected to the fake gateway.
#include "cmds/quotes/add.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/log.h"
#include "velk/unicode.h"

namespace {

using korvane::testing::CommandSession;

std::vector<std::string> texts(const velk::Value& list) {
  std::vector<std::string> out;
  for (const velk::Value& v : list.asList()) out.push_back(v.asText());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string optionName(const std::string& strike) { return "AAPL240119C00" + strike + "000"; }

TEST(Add, NamesWhatWasAddedAndWhatFailed) {
  struct Case {
    std::string args;
    std::vector<std::string> added;   // in order
    std::vector<std::string> failed;  // any order
    size_t quotes;                    // the quote list's size afterwards
  };
  const std::string spread = "bto 1 " + optionName("190") + " sto 2 " + optionName("195");
  const Case cases[] = {
      {"", {}, {}, 0},
      {"aapl", {"AAPL"}, {}, 1},
      {"AAPL AAPL", {"AAPL"}, {}, 1},
      {"aapl AAPL", {"AAPL", "AAPL"}, {}, 1},
      {"AAPL240119C00{190,195}000", {optionName("190"), optionName("195")}, {}, 2},
      {"msft NOSUCHSYM", {"MSFT"}, {"NOSUCHSYM"}, 1},
      {"NOSUCHSYM OTHERNONE", {}, {"NOSUCHSYM", "OTHERNONE"}, 0},
      {":3", {}, {":3"}, 0},
      {"\"\"", {}, {""}, 0},  // an empty word names nothing (it used to fail with no message)
      {"aapl \"\"", {"AAPL"}, {""}, 1},
      {std::string(10000, 'A'), {}, {std::string(10000, 'A')}, 0},
      {"\xC3\xA9t\xC3\xA9", {}, {"\xC3\x89T\xC3\x89"}, 0},
  };
  for (const auto& c : cases) {
    CommandSession s;
    const velk::RunResult r = s.run("add " + c.args);
    ASSERT_TRUE(r.ran()) << c.args.substr(0, 40) << ": " << r.message;
    EXPECT_EQ(texts(r.value.asMap().at(velk::Value("added"))), c.added) << c.args.substr(0, 40);
    EXPECT_EQ(sorted(texts(r.value.asMap().at(velk::Value("failed")))), sorted(c.failed)) << c.args.substr(0, 40);
    EXPECT_EQ(s.session().quoteState.size(), c.quotes) << c.args.substr(0, 40);
    // The client's quote list is saved when anything was added.
    const velk::Value snapshotKey(velk::Tuple{{velk::Value("quotes"), velk::Value("client-3")}});
    EXPECT_EQ(s.session().cache->get(snapshotKey).has_value(), !c.added.empty()) << c.args.substr(0, 40);
    EXPECT_TRUE(s.gateway().orders().empty()) << "add places no order";
  }

  // A spread typed as one quoted word: the bag, then its legs; the typed text
  // is the first word of no added name.
  CommandSession s;
  const velk::RunResult r = s.run("add \"" + spread + "\"");
  ASSERT_TRUE(r.ran()) << r.message;
  const auto added = texts(r.value.asMap().at(velk::Value("added")));
  ASSERT_EQ(added.size(), 3u);
  // The bag's name: each leg's action, ratio and contract id.
  const auto legs = s.live.qualified(app::contractForName(optionName("190")));
  const auto legs2 = s.live.qualified(app::contractForName(optionName("195")));
  EXPECT_NE(added[0].find("BUY 1 " + std::to_string(legs.conId)), std::string::npos) << added[0];
  EXPECT_NE(added[0].find("SELL 2 " + std::to_string(legs2.conId)), std::string::npos) << added[0];
  EXPECT_EQ(added[1], optionName("190"));
  EXPECT_EQ(added[2], optionName("195"));
  EXPECT_EQ(texts(r.value.asMap().at(velk::Value("failed"))), (std::vector<std::string>{velk::pyUpper(spread)}));
  EXPECT_EQ(s.session().quoteState.size(), 3u);

  // A quote already on the list comes after the new ones, not resolved again.
  const velk::RunResult again = s.run("add MSFT " + optionName("190"));
  ASSERT_TRUE(again.ran());
  EXPECT_EQ(texts(again.value.asMap().at(velk::Value("added"))),
            (std::vector<std::string>{"MSFT", optionName("190")}));
}

velk::Awaitable<void> runInBackground(CommandSession* s, std::string line) {
  auto [name, args] = CommandSession::splitLine(line);
  try {
    co_await s->live.session->dispatch->runop(std::move(name), std::move(args), &s->state);
  } catch (const std::exception&) {
  }
}

// A bulk command's lookups wait in the bulk lane: `add` asks for one symbol
// after another, `qualify` for fifty at once. A trader's spread, whose legs
// are looked up together on the order path, is not held behind either: its
// legs reach the broker while most of the bulk still waits, and the buy is
// answered and placed.
TEST(Add, ABulkCommandDoesNotHoldASpreadsLookups) {
  auto names = [](const fakegw::ReceivedFrame& f, auto pred) {
    return f.msgId == tws::out::REQ_CONTRACT_DATA && std::any_of(f.fields.begin(), f.fields.end(), pred);
  };
  auto isLeg = [](const std::string& w) { return w == "20240119"; };  // the legs' expiry
  auto isBulk = [](const std::string& w) {
    return w.size() > 1 && w[0] == 'S' && std::isdigit(static_cast<unsigned char>(w[1]));
  };
  const std::string spread = "buy 1 " + optionName("190") + " sell 1 " + optionName("195");
  for (const char* bulkLine : {"add S{0..199}", "qualify S{0..199}"}) {
    CommandSession s;
    s.gateway().holdFills(true);
    s.session().ib->client.maxRequests = 5;  // five requests a second: the bulk's 200 take forty seconds
    auto lookups = [&] {
      size_t n = 0;
      for (const auto& f : s.gateway().received()) n += names(f, isBulk) ? 1 : 0;
      return n;
    };
    velk::Task bulk = velk::spawn("bulk", runInBackground(&s, bulkLine));
    ASSERT_TRUE(korvane::testing::pumpUntil([&] { return lookups() >= 6; })) << bulkLine;  // the pacing is full

    const velk::RunResult r = s.run("buy '" + spread + "' 1 LMT @ 0.50");
    ASSERT_TRUE(r.ok()) << bulkLine << ": " << r.message;
    ASSERT_TRUE(korvane::testing::pumpUntil([&] { return s.gateway().orders().size() == 1; }))
        << bulkLine << ": " << r.value.repr();
    size_t bulkBefore = 0;
    bool legSeen = false;
    for (const auto& f : s.gateway().received()) {
      if (names(f, isLeg)) {
        legSeen = true;
        break;
      }
      bulkBefore += names(f, isBulk) ? 1 : 0;
    }
    ASSERT_TRUE(legSeen) << bulkLine;
    // Held behind `qualify`, the legs would follow its first fifty.
    EXPECT_LT(bulkBefore, 30u) << bulkLine << ": the spread's legs waited behind the bulk";
    bulk.cancel();
    korvane::testing::pumpUntil([&] { return bulk.done(); }, 5);
  }
}

TEST(Add, AMalformedRangeIsRefusedBeforeTheRun) {
  CommandSession s;
  velk::log::Capture cap;
  const velk::RunResult r = s.run("add AAPL{1..x}");
  EXPECT_EQ(r.status, velk::RunResult::Status::Invalid);
  EXPECT_EQ(korvane::testing::countLines(cap, "Failed validation of argument 0"), 1u);
  EXPECT_TRUE(s.session().quoteState.empty());
}

}  // namespace
