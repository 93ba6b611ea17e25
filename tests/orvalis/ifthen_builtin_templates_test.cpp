// The built-in trigger templates: their shape, the names they read, and
// their renders from tables of arguments, byte for byte against
// python3-jinja2 (variables against jinja2.meta).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orvalis/ifthen_templates.h"
#include "support/python_oracle.h"
#include "velk/jinja.h"

using velk::List;
using velk::Map;
using velk::Value;

namespace {

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

const std::string& text(const std::string& key) {
  const std::string* t = orvalis::builtinTemplate(key);
  if (!t) throw std::runtime_error("no built-in " + key);
  return *t;
}

TEST(BuiltinTemplates, TableOrderLineCountsAndRequiredVariables) {
  struct Row {
    const char* key;
    size_t lines;
    std::set<std::string> vars;
  };
  const Row rows[] = {
      {"algo_flipper.dsl", 30,
       {"watch_symbol", "algo_symbol", "trade_symbol", "evict_symbol", "timeframe", "algo", "qty", "offset",
        "profit_pts", "loss_pts", "flip_sides"}},
      {"simple_flipper.dsl", 14, {"buy_condition", "sell_condition", "action_buy", "action_sell"}},
      {"breakout_monitor.dsl", 11, {"symbol", "high_level", "low_level", "qty"}},
      {"mean_reversion.dsl", 11, {"symbol", "timeframe", "rsi_high", "rsi_low", "qty"}},
      {"multi_symbol_flipper.dsl", 29, {"symbols", "base_timeframe", "base_algo", "default_qty"}},
  };
  ASSERT_EQ(orvalis::BUILTIN_TEMPLATES.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& [key, body] = orvalis::BUILTIN_TEMPLATES[i];
    EXPECT_EQ(key, rows[i].key);
    EXPECT_EQ(static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) + 1, rows[i].lines) << key;
    EXPECT_NE(body.back(), '\n') << key;
    EXPECT_EQ(velk::jinja::Template::compile(body).undeclared(), rows[i].vars) << key;
  }
  EXPECT_EQ(orvalis::builtinTemplate("nope.dsl"), nullptr);
}

TEST(BuiltinTemplates, ArgumentBuilders) {
  Map args = orvalis::create_template_args_for_algo_flipper("MNQ", "/NQM5", "/MNQ", "MNQ", 35, "v", 2);
  std::vector<std::string> keys;
  for (const auto& [k, v] : args) keys.push_back(k.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{"algo_symbol", "watch_symbol", "trade_symbol", "evict_symbol", "timeframe",
                                            "algo", "qty", "offset", "profit_pts", "loss_pts", "flip_sides"}));
  EXPECT_TRUE(args.findText("offset")->isNone());
  EXPECT_EQ(args.findText("flip_sides")->asText(), "both");
  Map cfg = orvalis::create_symbol_config_for_flipper("ES", "/ES", "/MES", "MES", std::nullopt, "a", std::nullopt);
  EXPECT_EQ(Value(cfg).str(), "{'name': 'ES', 'watch_symbol': '/ES', 'trade_symbol': '/MES', 'evict_symbol': 'MES', "
                              "'algo': 'a'}");
}

struct RenderCase {
  const char* key;
  Map args;
};

std::vector<RenderCase> renderCases() {
  using orvalis::create_symbol_config_for_flipper;
  using orvalis::create_template_args_for_algo_flipper;
  auto flip = [](std::optional<double> offset, std::optional<int64_t> profit, std::optional<int64_t> loss,
                 const char* sides) {
    return create_template_args_for_algo_flipper("MNQ", "/NQM5", "/MNQ", "MNQ", 35, "temathma-5x-12x-vwap", 2, offset,
                                                 profit, loss, sides);
  };
  Map textZero = flip(std::nullopt, std::nullopt, std::nullopt, "both");
  textZero.set("offset", "0");
  textZero.set("profit_pts", "0");
  Map floatQty = flip(1.25, 10, 5, "long");
  floatQty.set("qty", 0.5);
  List symbols{Value(create_symbol_config_for_flipper("MNQ", "/NQM5", "/MNQ", "MNQ")),
               Value(create_symbol_config_for_flipper("ES", "/ESM5", "/MES", "MES", 60, "other", 3))};
  Map noneTimeframe = create_symbol_config_for_flipper("YM", "/YM", "/MYM", "MYM");
  noneTimeframe.set("timeframe", Value());
  Map multi{{"symbols", symbols}, {"base_timeframe", 35}, {"base_algo", "base"}, {"default_qty", 1}};
  Map multiNone = multi;
  multiNone.set("symbols", List{Value(noneTimeframe)});
  Map multiEmpty = multi;
  multiEmpty.set("symbols", List{});
  return {
      {"algo_flipper.dsl", flip(std::nullopt, std::nullopt, std::nullopt, "both")},
      {"algo_flipper.dsl", flip(0.5, 10, 20, "both")},
      {"algo_flipper.dsl", flip(0.0, 0, 0, "short")},
      {"algo_flipper.dsl", flip(4.0, std::nullopt, 7, "long")},
      {"algo_flipper.dsl", flip(1, 2, 3, "neither")},
      {"algo_flipper.dsl", textZero},
      {"algo_flipper.dsl", floatQty},
      {"simple_flipper.dsl",
       {{"buy_condition", "AAPL price > 10"}, {"sell_condition", "AAPL price < 5"}, {"action_buy", "buy AAPL 1 MKT"},
        {"action_sell", "say sold"}}},
      {"simple_flipper.dsl",
       {{"buy_condition", "X bid > 1"}, {"sell_condition", "X ask < 1"}, {"action_buy", "a"}, {"action_sell", "b"},
        {"symbol", "ignored"}, {"qty", 100}}},
      {"breakout_monitor.dsl", {{"symbol", "AAPL"}, {"high_level", 200.5}, {"low_level", 150}, {"qty", 10}}},
      {"breakout_monitor.dsl",
       {{"symbol", "/ES"}, {"high_level", Value()}, {"low_level", true}, {"qty", -1}, {"timeframe", 5}}},
      {"mean_reversion.dsl", {{"symbol", "SPY"}, {"timeframe", 60}, {"rsi_high", 70}, {"rsi_low", 30.0}, {"qty", 5}}},
      {"multi_symbol_flipper.dsl", multi},
      {"multi_symbol_flipper.dsl", multiNone},
      {"multi_symbol_flipper.dsl", multiEmpty},
  };
}

TEST(BuiltinTemplates, RendersMatchPythonJinja2) {
  if (!korvane::testing::havePythonModule("jinja2")) GTEST_SKIP() << "python3-jinja2 missing";
  auto table = renderCases();
  std::vector<std::string> lines;
  for (const auto& c : table)
    lines.push_back("{\"t\": " + korvane::testing::jsonString(text(c.key)) + ", \"v\": " + velk::toJson(Value(c.args)) +
                    "}");
  auto answers = korvane::testing::runPythonLines("velk/oracle/jinja_oracle.py", lines);
  ASSERT_EQ(answers.size(), 2 * table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    auto t = velk::jinja::Template::compile(text(table[i].key));
    std::string names;
    for (const auto& n : t.undeclared()) names += (names.empty() ? "" : ",") + n;
    EXPECT_EQ(hex(t.render(table[i].args)), answers[2 * i]) << table[i].key << " case " << i;
    EXPECT_EQ(names, answers[2 * i + 1]) << table[i].key;
  }
}

TEST(BuiltinTemplates, AlgoFlipperGoldenRender) {
  auto t = velk::jinja::Template::compile(text("algo_flipper.dsl"));
  std::string out = t.render(orvalis::create_template_args_for_algo_flipper("MNQ", "/NQM5", "/MNQ", "MNQ", 35,
                                                                            "temathma-5x-12x-vwap", 2, 0.5, 10,
                                                                            std::nullopt, "short"));
  EXPECT_NE(out.find("check_short = \"if /NQM5 { MNQ.35.algos.temathma-5x-12x-vwap.stopped is True and "
                     "(MNQ.35.algos.temathma-5x-12x-vwap.be is 'short') }: cancel MNQ*; evict MNQ* -1 0 MKT; buy /MNQ "
                     "-2 LIM @ (+ live 0.5) + 10\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("check_long = \"if /NQM5 { MNQ.35.algos.temathma-5x-12x-vwap.stopped is True and "
                     "(MNQ.35.algos.temathma-5x-12x-vwap.be is 'long') }: cancel MNQ*; evict MNQ* -1 0 MKT\"\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("flow entrypoint:\n    primary -> unstopped -> @\n\nstart: entrypoint")) << out;
}

}  // namespace
