// Every scenario file holds together the way the broker's own answers do: one
// market rule per valid exchange, every rule id defined, and every contract
// a position, an order or an execution names among the scenario's contracts.
// The service refuses an instrument whose rules do not match its exchanges,
// so a scenario that breaks this makes every order on that contract fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fake-gateway/scenario.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> pieces(const std::string& list) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    if (comma > from) out.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

// What does not hold together in `s`, one line each.
std::vector<std::string> inconsistencies(const fakegw::Scenario& s) {
  std::vector<std::string> found;
  std::set<int> ruleIds, conIds;
  for (const auto& r : s.marketRules) ruleIds.insert(r.id);
  for (const auto& in : s.instruments) conIds.insert(in.contract.conId);

  for (const auto& in : s.instruments) {
    const std::string name = in.contract.symbol + " " + in.contract.secType + " (" +
                             std::to_string(in.contract.conId) + ")";
    const auto exchanges = pieces(in.details.validExchanges);
    const auto rules = pieces(in.details.marketRuleIds);
    if (exchanges.size() != rules.size())
      found.push_back(name + ": " + std::to_string(exchanges.size()) + " valid exchanges \"" +
                      in.details.validExchanges + "\" but " + std::to_string(rules.size()) + " market rules \"" +
                      in.details.marketRuleIds + "\"");
    for (const auto& rule : rules) {
      const bool digits = !rule.empty() && std::all_of(rule.begin(), rule.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || !ruleIds.count(std::stoi(rule))) found.push_back(name + ": market rule " + rule + " not defined");
    }
  }
  auto named = [&](const std::string& where, int conId) {
    if (!conIds.count(conId)) found.push_back(where + " names contract " + std::to_string(conId) + ", not defined");
  };
  for (const auto& p : s.positions) named("a position", p.conId);
  for (const auto& e : s.executions) named("execution " + e.execId, e.conId);
  for (const auto& o : s.openOrders) {
    const std::string where = "open order " + std::to_string(o.orderId);
    if (o.legs.empty()) named(where, o.conId);
    for (const auto& leg : o.legs) named(where + "'s leg", leg.conId);
  }
  if (s.whatIf.refusal)
    for (int id : s.whatIf.refusal->conIds) named("the preview refusal", id);
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

TEST(ScenarioFiles, EveryScenarioHoldsTogether) {
  const fs::path dir = fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no scenarios in " << dir;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    fakegw::Scenario s;
    try {
      s = fakegw::loadScenario(file.string());
    } catch (const fakegw::ScenarioError& e) {
      ADD_FAILURE() << "does not load: " << e.what();
      continue;
    }
    EXPECT_FALSE(s.instruments.empty());
    const auto found = inconsistencies(s);
    EXPECT_TRUE(found.empty()) << file.filename().string() << ":" << joined(found);
  }
}

struct CheckCase {
  const char* name;
  const char* contracts;  // the scenario's contract list
  const char* rules;      // its market rules
  const char* finding;    // a part of the one finding, or "" for none
};

// The check itself finds each kind of fault (and nothing in a sound scenario).
TEST(ScenarioFiles, TheCheckFindsEachFault) {
  const CheckCase cases[] = {
      {"one rule per exchange",
       R"([{"conId": 5, "symbol": "X", "details": {"validExchanges": "SMART,NASDAQ", "marketRuleIds": "26,26"}}])",
       R"([{"id": 26, "increments": [{"lowEdge": 0}]}])", ""},
      {"more exchanges than rules",
       R"([{"conId": 5, "symbol": "X", "details": {"validExchanges": "SMART,NASDAQ,ARCA,BATS", "marketRuleIds": "26,26,26"}}])",
       R"([{"id": 26, "increments": [{"lowEdge": 0}]}])", "4 valid exchanges"},
      {"more rules than exchanges",
       R"([{"conId": 5, "symbol": "X", "details": {"validExchanges": "SMART,NASDAQ", "marketRuleIds": "26,26,26"}}])",
       R"([{"id": 26, "increments": [{"lowEdge": 0}]}])", "3 market rules"},
      {"no rule for the default exchange", R"([{"conId": 5, "symbol": "X"}])",
       R"([{"id": 26, "increments": [{"lowEdge": 0}]}])", "1 valid exchanges \"SMART\" but 0 market rules"},
      {"a rule never defined",
       R"([{"conId": 5, "symbol": "X", "details": {"validExchanges": "SMART,CBOE", "marketRuleIds": "32,109"}}])",
       R"([{"id": 32, "increments": [{"lowEdge": 0}]}])", "market rule 109 not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = fakegw::parseScenario(std::string(R"({"accounts": ["A"], "contracts": )") + c.contracts +
                                         R"(, "marketRules": )" + c.rules + "}");
    const auto found = inconsistencies(s);
    if (std::string(c.finding).empty()) {
      EXPECT_TRUE(found.empty()) << joined(found);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << joined(found);
    EXPECT_NE(found[0].find(c.finding), std::string::npos) << found[0];
  }
}

}  // namespace
