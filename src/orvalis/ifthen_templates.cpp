// The built-in template texts and the argument builders of the flipper templates.
#include "orvalis/ifthen_templates.h"

namespace orvalis {

namespace {

// Puts a newline between lines and none after the last, so {"a", "", "b"} becomes "a\n\nb" and an
// empty string makes a blank line. Where a template line is too long for one literal, neighbouring
// literals without a comma are joined by the compiler into one line; a comma between them would
// split it.
std::string joinLines(std::initializer_list<const char*> lines) {
  std::string text;
  bool first = true;
  for (const char* l : lines) {
    if (!first) text += '\n';
    text += l;
    first = false;
  }
  return text;
}

// Renders three triggers that share a feed path and two prepared actions. With algo_symbol "MNQ",
// timeframe 35 and algo "x" the path is "MNQ.35.algos.x"; the string filter is needed because the
// path is built by adding strings. The set blocks trim their surrounding whitespace, so each
// action stays on one line inside its quoted trigger. The space in "{ {{" keeps the trigger's own
// brace apart from the Jinja delimiter.
std::string algoFlipper() {
  // For evict and trade symbol "MNQ", qty 2, no offset, profit_pts 4, loss_pts 7 and flip_sides
  // "both", the short action is "cancel MNQ*; evict MNQ* -1 0 MKT; buy MNQ -2 LIM @ live + 4 - 7".
  // With flip_sides "long" it ends after the evict, so that side closes without opening a new
  // order. An offset or point value of 0 tests false and is left out just like an unset one.
  return joinLines({
      "# Algo Flipper Template",
      "# Monitors an algorithm and flips positions when it stops",
      "# Template variables: watch_symbol, algo_symbol, trade_symbol, evict_symbol, timeframe, algo, qty, offset, "
      "profit_pts, loss_pts, flip_sides",
      "",
      "# Build algo datafeed path like: MNQ.35.algos.temathma-5x-12x-vwap",
      "{% set algo_path = algo_symbol + '.' + timeframe|string + '.algos.' + algo %}",
      "",
      "# Build short action trigger",
      "{% set short_action -%}",
      "cancel {{ evict_symbol }}*; evict {{ evict_symbol }}* -1 0 MKT{% if flip_sides == 'short' or flip_sides == "
      "'both' %}; buy {{ trade_symbol }} -{{ qty }} LIM @ {% if offset %}(+ live {{ offset }}){% else %}live{% endif "
      "%}{% if profit_pts %} + {{ profit_pts }}{% endif %}{% if loss_pts %} - {{ loss_pts }}{% endif %}{% endif %}",
      "{%- endset %}",
      "",
      "# Build long action trigger",
      "{% set long_action -%}",
      "cancel {{ evict_symbol }}*; evict {{ evict_symbol }}* -1 0 MKT{% if flip_sides == 'long' or flip_sides == "
      "'both' %}; buy {{ trade_symbol }} {{ qty }} LIM @ {% if offset %}(- live {{ offset }}){% else %}live{% endif "
      "%}{% if profit_pts %} + {{ profit_pts }}{% endif %}{% if loss_pts %} - {{ loss_pts }}{% endif %}{% endif %}",
      "{%- endset %}",
      "",
      "check_short = \"if {{ watch_symbol }} { {{ algo_path }}.stopped is True and ({{ algo_path }}.be is 'short') }: "
      "{{ short_action }}\"",
      "",
      "check_long = \"if {{ watch_symbol }} { {{ algo_path }}.stopped is True and ({{ algo_path }}.be is 'long') }: "
      "{{ long_action }}\"",
      "",
      "unstopped = \"if {{ watch_symbol }} { {{ algo_path }}.stopped is False }: say algo reset\"",
      "",
      "flow primary:",
      "    check_short | check_long",
      "",
      "flow entrypoint:",
      "    primary -> unstopped -> @",
      "",
      "start: entrypoint",
  });
}

// Conditions and actions are inserted whole, so the caller supplies finished trigger text. A
// buy_condition of "AAPL last > 10" with action_buy "buy AAPL 1 MKT" gives "if AAPL last > 10: buy
// AAPL 1 MKT".
std::string simpleFlipper() {
  return joinLines({
      "# Simple Buy/Sell Flipper Template",
      "# Basic pattern for alternating between buy and sell signals",
      "# Template variables: symbol, buy_condition, sell_condition, qty, action_buy, action_sell",
      "",
      "buy_signal = \"if {{ buy_condition }}: {{ action_buy }}\"",
      "sell_signal = \"if {{ sell_condition }}: {{ action_sell }}\"",
      "",
      "flow trade_signals:",
      "    buy_signal | sell_signal",
      "",
      "flow rotate:",
      "    trade_signals -> @",
      "",
      "start: rotate",
  });
}

// Both comparisons are strict, so a price exactly on a level matches neither trigger. high_level
// should lie above low_level: with 190 as the high and 200 as the low, a price of 195 would
// satisfy both. qty is given as a positive number, since the low side writes the minus sign
// itself.
std::string breakoutMonitor() {
  return joinLines({
      "# Breakout Monitor Template",
      "# Monitors for price breakouts above/below key levels",
      "# Template variables: symbol, high_level, low_level, timeframe, qty",
      "",
      // The trigger language's last trade price is "last", and "AAPL.last" in
      // the action is the last that fired it; a sale is a buy of the negative
      // quantity.
      "breakout_high = \"if {{ symbol }} last > {{ high_level }}: buy {{ symbol }} {{ qty }} MKT; say BREAKOUT HIGH "
      "at {{ symbol }}.last\"",
      "breakout_low = \"if {{ symbol }} last < {{ low_level }}: buy {{ symbol }} -{{ qty }} MKT; say BREAKOUT LOW at "
      "{{ symbol }}.last\"",
      "",
      "flow breakouts:",
      "    breakout_high | breakout_low",
      "",
      "start: breakouts",
  });
}

// Trades against the move, unlike the breakout template: it buys below rsi_low and sells above
// rsi_high, using the same positive qty with the sign written in the text. timeframe selects which
// rsi value both triggers read.
std::string meanReversion() {
  return joinLines({
      "# Mean Reversion Template",
      "# Monitors for oversold/overbought conditions and trades mean reversion",
      "# Template variables: symbol, timeframe, rsi_high, rsi_low, qty",
      "",
      "oversold = \"if {{ symbol }} rsi {{ timeframe }} < {{ rsi_low }}: buy {{ symbol }} {{ qty }} LIM; say OVERSOLD "
      "ENTRY\"",
      "overbought = \"if {{ symbol }} rsi {{ timeframe }} > {{ rsi_high }}: buy {{ symbol }} -{{ qty }} LIM; say "
      "OVERBOUGHT ENTRY\"",
      "",
      "flow mean_revert:",
      "    oversold | overbought",
      "",
      "start: mean_revert",
  });
}

// The first loop writes a full set of triggers and flows per symbol, and a second one writes the
// single start line that names every entrypoint. Names carry the symbol as a prefix to stay
// distinct, so two configurations must not share a name. For "ES" and "NQ" the last line is
// "start: ES_entrypoint, NQ_entrypoint"; the loop.last test keeps a trailing comma away.
std::string multiSymbolFlipper() {
  // timeframe, algo and qty come from get() with a default, which applies when the key is absent
  // from the symbol's map. The other fields have no fallback and must be present. The points are
  // fixed at + 4 - 7 here, and both sides open a new order.
  return joinLines({
      "# Multi-Symbol Algo Flipper Template",
      "# Demonstrates Jinja2's power with loops and conditionals",
      "# Template variables: symbols (list), base_timeframe, base_algo, default_qty",
      "",
      "{% for symbol_config in symbols %}",
      "# {{ symbol_config.name }} Configuration",
      "{% set algo_symbol = symbol_config.name %}",
      "{% set timeframe = symbol_config.get('timeframe', base_timeframe) %}",
      "{% set algo = symbol_config.get('algo', base_algo) %}",
      "{% set qty = symbol_config.get('qty', default_qty) %}",
      "{% set watch_symbol = symbol_config.watch_symbol %}",
      "{% set trade_symbol = symbol_config.trade_symbol %}",
      "{% set evict_symbol = symbol_config.evict_symbol %}",
      "",
      "{{ algo_symbol }}_check_short = \"if {{ watch_symbol }} { {{ algo_symbol }}.{{ timeframe }}.algos.{{ algo "
      "}}.stopped is True and ({{ algo_symbol }}.{{ timeframe }}.algos.{{ algo }}.be is 'short') }: cancel {{ "
      "evict_symbol }}*; evict {{ evict_symbol }}* -1 0 MKT; buy {{ trade_symbol }} -{{ qty }} LIM @ live + 4 - 7\"",
      "",
      "{{ algo_symbol }}_check_long = \"if {{ watch_symbol }} { {{ algo_symbol }}.{{ timeframe }}.algos.{{ algo "
      "}}.stopped is True and ({{ algo_symbol }}.{{ timeframe }}.algos.{{ algo }}.be is 'long') }: cancel {{ "
      "evict_symbol }}*; evict {{ evict_symbol }}* -1 0 MKT; buy {{ trade_symbol }} {{ qty }} LIM @ live + 4 - 7\"",
      "",
      "{{ algo_symbol }}_unstopped = \"if {{ watch_symbol }} { {{ algo_symbol }}.{{ timeframe }}.algos.{{ algo "
      "}}.stopped is False }: say {{ algo_symbol }} algo reset\"",
      "",
      "flow {{ algo_symbol }}_primary:",
      "    {{ algo_symbol }}_check_short | {{ algo_symbol }}_check_long",
      "",
      "flow {{ algo_symbol }}_entrypoint:",
      "    {{ algo_symbol }}_primary -> {{ algo_symbol }}_unstopped -> @",
      "",
      "{% endfor %}",
      "",
      "start: {% for symbol_config in symbols %}{{ symbol_config.name }}_entrypoint{% if not loop.last %}, {% endif "
      "%}{% endfor %}",
  });
}

}  // namespace

// Filled once during static initialisation and constant afterwards, so the builders don't run
// again on lookup. Initialisers of globals in other source files must not read it, because their
// order relative to this one isn't fixed.
const std::vector<std::pair<std::string, std::string>> BUILTIN_TEMPLATES = {
    {"algo_flipper.dsl", algoFlipper()},
    {"simple_flipper.dsl", simpleFlipper()},
    {"breakout_monitor.dsl", breakoutMonitor()},
    {"mean_reversion.dsl", meanReversion()},
    {"multi_symbol_flipper.dsl", multiSymbolFlipper()},
};

// The match is exact and includes the suffix: "algo_flipper.dsl" is found, "algo_flipper" gives
// null. The pointer refers to the table's own string, so the caller must not free it.
const std::string* builtinTemplate(const std::string& key) {
  // Binding by reference matters here; with a copy the returned address would dangle after the
  // loop step.
  for (const auto& [k, text] : BUILTIN_TEMPLATES)
    if (k == key) return &text;
  return nullptr;
}

// The keys are the variable names that the algo flipper text reads, so renaming one side alone
// breaks the rendering. qty should be positive: the short action puts a minus in front, and -2
// would come out as "--2".
velk::Map create_template_args_for_algo_flipper(const std::string& algo_symbol, const std::string& watch_symbol,
                                                const std::string& trade_symbol, const std::string& evict_symbol,
                                                int64_t timeframe, const std::string& algo, int64_t qty,
                                                std::optional<double> offset, std::optional<int64_t> profit_pts,
                                                std::optional<int64_t> loss_pts, const std::string& flip_sides) {
  // An unset optional becomes None under its key instead of a missing key, and the template's "if"
  // tests then skip that part. The lambda is generic because offset is a double while the points
  // are integers.
  auto opt = [](const auto& o) { return o ? velk::Value(*o) : velk::Value(); };
  return velk::Map{{"algo_symbol", algo_symbol}, {"watch_symbol", watch_symbol}, {"trade_symbol", trade_symbol},
                   {"evict_symbol", evict_symbol}, {"timeframe", timeframe},     {"algo", algo},
                   {"qty", qty},                   {"offset", opt(offset)},       {"profit_pts", opt(profit_pts)},
                   {"loss_pts", opt(loss_pts)},    {"flip_sides", flip_sides}};
}

// Builds one element of the symbols list for the multi-symbol template, where the algo symbol goes
// under "name" and also prefixes the generated flow names.
velk::Map create_symbol_config_for_flipper(const std::string& algo_symbol, const std::string& watch_symbol,
                                           const std::string& trade_symbol, const std::string& evict_symbol,
                                           std::optional<int64_t> timeframe, std::optional<std::string> algo,
                                           std::optional<int64_t> qty) {
  velk::Map m{{"name", algo_symbol},
              {"watch_symbol", watch_symbol},
              {"trade_symbol", trade_symbol},
              {"evict_symbol", evict_symbol}};
  // Unset options are left out, not stored as None, so that the template's get() falls back to its
  // shared defaults. With base_timeframe 35 and no timeframe here, the symbol renders with 35.
  if (timeframe) m.set("timeframe", *timeframe);
  if (algo) m.set("algo", *algo);
  if (qty) m.set("qty", *qty);
  return m;
}

}  // namespace orvalis
