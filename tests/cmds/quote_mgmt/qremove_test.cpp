// Taking members out of a quote group, and their live quotes off the list.
#include "cmds/quote_mgmt/qremove.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/contracts/contracts_qualify.h"
#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

Value textSet(std::vector<std::string> texts) {
  velk::Set s;
  for (auto& t : texts) s.insert(Value(t));
  return Value(std::move(s));
}

tws::ComboLeg leg(int conId, const std::string& action, int ratio) {
  tws::ComboLeg l;
  l.conId = conId;
  l.action = action;
  l.ratio = ratio;
  l.exchange = "SMART";
  return l;
}

tws::Contract bagOf(const std::string& symbol, int ratio) {
  tws::Contract bag = tws::Bag({leg(676393112, "BUY", ratio), leg(676393200, "SELL", 1)});
  bag.symbol = symbol;
  bag.exchange = "SMART";
  bag.currency = "USD";
  return bag;
}

struct Live {
  tws::Contract aapl, msft, c190, c195, spread, other;
};

Live liveList(CommandSession& s) {
  Live l{s.live.qualified(tws::Stock("AAPL", "SMART", "USD")), s.live.qualified(tws::Stock("MSFT", "SMART", "USD")),
         s.live.qualified(tws::Option("AAPL", "20240119", 190, "C", "SMART")),
         s.live.qualified(tws::Option("AAPL", "20240119", 195, "C", "SMART")), bagOf("AAPL", 1), bagOf("SPY", 2)};
  for (const auto& c : {l.aapl, l.msft, l.c190, l.c195, l.spread}) s.session().addQuoteFromContract(c);
  return l;
}

std::string liveKeys(app::DEREVerizadUvo& s) {
  std::string out;
  for (const auto& [key, quote] : s.quoteState) out += (out.empty() ? "" : " ") + app::keyText(key);
  return out;
}

std::vector<std::string> groupLines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.message.starts_with("Dropping") || r.message.starts_with("Removing") || r.message.starts_with("rm ") ||
        r.message.starts_with("No matching") || r.message.find("No quote group") != std::string::npos)
      out.push_back(r.level + "|" + r.message);
  return out;
}

const char* const kAllLive =
    "AAPL MSFT AAPL240119C00190000 AAPL240119C00195000 ((1, 'BUY', 676393112), (1, 'SELL', 676393200))";

TEST(QuoteGroupMemberRemoval, EveryRecordForm) {
  struct Case {
    const char* name;
    const char* line;
    std::function<std::optional<Value>(const Live&)> before;
    std::function<std::optional<Value>(const Live&)> after;  // none: nothing stored
    std::vector<std::string> logged;
    std::string live;
  } cases[] = {
      {"texts by a pattern", "qremove mygroup AAPL*",
       [](const Live&) { return textSet({"AAPL", "AAPL240119C00190000", "MSFT"}); },
       [](const Live&) { return textSet({"MSFT"}); },
       {"INFO|Dropping quote: AAPL", "INFO|Dropping quote: AAPL240119C00190000"}, kAllLive},
      {"no pattern", "qrm mygroup", [](const Live&) { return textSet({"AAPL"}); },
       [](const Live&) { return textSet({"AAPL"}); }, {"WARNING|No matching symbols found?"}, kAllLive},
      {"case matters", "qremove mygroup aapl", [](const Live&) { return textSet({"AAPL"}); },
       [](const Live&) { return textSet({"AAPL"}); }, {"WARNING|No matching symbols found?"}, kAllLive},
      {"a list becomes a set", "qremove mygroup a",
       [](const Live&) { return Value(velk::List{Value("b"), Value("a"), Value("b")}); },
       [](const Live&) { return textSet({"b"}); }, {"INFO|Dropping quote: a"}, kAllLive},
      {"two patterns, one member", "qremove mygroup MSFT M*", [](const Live&) { return textSet({"MSFT", "SPY"}); },
       [](const Live&) { return textSet({"SPY"}); }, {"INFO|Dropping quote: MSFT", "INFO|Dropping quote: MSFT"},
       kAllLive},
      {"a map of symbols stays", "qremove mygroup *",
       [](const Live&) { return Value(velk::Map{{"symbols", Value(velk::List{Value("AAPL")})}}); },
       [](const Live&) { return Value(velk::Map{{"symbols", Value(velk::List{Value("AAPL")})}}); },
       {"WARNING|No matching symbols found?"}, kAllLive},
      {"a text stays", "qremove mygroup *", [](const Live&) { return Value("AAPL"); },
       [](const Live&) { return Value("AAPL"); }, {"WARNING|No matching symbols found?"}, kAllLive},
      {"a snapshot's contracts", "qremove client-2 AAPL",
       [](const Live& l) {
         velk::List cs;
         for (const auto& c : {l.aapl, l.c190, l.msft, l.spread, l.other}) cs.push_back(app::contractToValue(c));
         return Value(velk::Map{{"contracts", Value(std::move(cs))}, {"note", Value(1)}});
       },
       [](const Live& l) {
         return Value(velk::Map{
             {"contracts", Value(velk::List{app::contractToValue(l.msft), app::contractToValue(l.other)})},
             {"note", Value(1)}});
       },
       {"INFO|Dropping quote: AAPL", "INFO|Dropping quote: AAPL", "INFO|Dropping quote: AAPL",
        "INFO|Removing quotes: AAPL -> 265598, AAPL -> 676393112", "INFO|rm 265598 676393112"},
       "MSFT AAPL240119C00195000 ((1, 'BUY', 676393112), (1, 'SELL', 676393200))"},
      {"no group: the live text keys", "qremove blahblah AAPL2*", [](const Live&) { return std::nullopt; },
       [](const Live&) { return std::nullopt; },
       {"ERROR|[blahblah] No quote group found so using live quote list...",
        "INFO|Dropping quote: AAPL240119C00190000", "INFO|Dropping quote: AAPL240119C00195000",
        "INFO|Removing quotes: AAPL240119C00190000 -> 676393112, AAPL240119C00195000 -> 676393200",
        "INFO|rm 676393112 676393200"},
       "AAPL MSFT ((1, 'BUY', 676393112), (1, 'SELL', 676393200))"},
      {"an empty group: the same", "qremove mygroup MSFT", [](const Live&) { return textSet({}); },
       [](const Live&) { return textSet({}); },
       {"ERROR|[mygroup] No quote group found so using live quote list...", "INFO|Dropping quote: MSFT",
        "INFO|Removing quotes: MSFT -> 272093", "INFO|rm 272093"},
       "AAPL AAPL240119C00190000 AAPL240119C00195000 ((1, 'BUY', 676393112), (1, 'SELL', 676393200))"},
  };
  for (const auto& c : cases) {
    CommandSession s;
    const Live l = liveList(s);
    const std::string group = c.line + std::string(c.line).find(' ') + 1;
    const std::string name = group.substr(0, group.find(' '));
    if (auto v = c.before(l)) s.session().cache->set(cmds::groupKey(name), *v);
    velk::log::Capture cap;
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.name;
    EXPECT_TRUE(r.value.isNone()) << c.name;
    const auto stored = s.session().cache->get(cmds::groupKey(name));
    const auto want = c.after(l);
    ASSERT_EQ(stored.has_value(), want.has_value()) << c.name;
    if (want) {
      EXPECT_EQ(*stored, *want) << c.name << ": " << stored->repr();
    }
    EXPECT_EQ(groupLines(cap), c.logged) << c.name;
    EXPECT_EQ(liveKeys(s.session()), c.live) << c.name;
  }
}

TEST(QuoteGroupMemberRemoval, EverythingGoneThenNoGroup) {
  CommandSession s;
  s.session().cache->set(cmds::groupKey("mygroup"), textSet({"AAPL", "MSFT"}));
  s.run("qremove mygroup *");
  EXPECT_EQ(*s.session().cache->get(cmds::groupKey("mygroup")), textSet({}));
  velk::log::Capture cap;
  s.run("qremove mygroup *");
  EXPECT_EQ(groupLines(cap), (std::vector<std::string>{"ERROR|[mygroup] No quote group found so using live quote list...",
                                                        "WARNING|No matching symbols found?"}));
}

}  // namespace
