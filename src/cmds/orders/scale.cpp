// Command: scale
//
// Category: Order Management
#include "cmds/orders/scale.h"

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "velk/log.h"

namespace cmds {

namespace {

velk::Value refusal(const std::string& text) {
  velk::log::error("{}", text);
  velk::Map m;
  m.set(velk::Value("error"), velk::Value(text));
  return velk::Value(std::move(m));
}

// A configured offset must be a number; absent, it is 0.25.
app::TickOffset tickOffset(const orvalis::OrderIntent& intent, std::string_view key) {
  const orvalis::ConfigValue* v = intent.configValue(key);
  if (!v) return 0.25;
  if (const auto* d = std::get_if<orvalis::NamedDecimal>(v)) return *d;
  throw velk::ValueError("ticklow and tickhigh must be numbers");
}

}  // namespace

std::string scaleRequestText(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w.find(' ') != std::string::npos ? "'" + w + "'" : w;
  }
  return out;
}

std::vector<velk::DArg> IOpScaleOrder::argmap() const {
  return {velk::DArg("*cmd", {.desc = "Command in Order Lang format for buying or selling or previewing operations"})};
}

velk::Awaitable<velk::Value> IOpScaleOrder::run() {
  app::DEREVerizadUvo& s = session();
  std::vector<std::string> words = cmd;
  if (words.empty() && has("cmd"))
    for (const auto& w : get("cmd").asList()) words.push_back(w.asText());
  const std::string text = scaleRequestText(words);
  orvalis::WrittenOrder written = s.requestlang->read(text);
  orvalis::OrderIntent& intent = written.intent;
  velk::log::info("[{}] Requesting: {}", text, intent.repr());

  symbol = intent.symbol;
  if (!symbol || symbol->empty() || !intent.qty || intent.qty->value == velk::Decimal(0))
    throw velk::ValueError("scale needs a symbol and a non-zero quantity");
  // The automation only builds long positions: a short target would buy,
  // then arm an exit that fires at once.
  if (intent.qty->isShort()) co_return refusal("scale supports long targets only");
  // The automation buys every slice at the live price: a limit price would
  // be dropped without a word. "@ live" carries the exits.
  if (intent.limit)
    co_return refusal("scale buys at the live price; drop '" + written.limitText + "' or write '@ live'");

  auto resolving = s.positionalQuoteRepopulate(*symbol, std::string("SMART"), tws::Lane::Orders);
  app::QuoteRef resolved = co_await std::move(resolving);
  symbol = resolved.first;
  if (!resolved.second) co_return refusal("Contract not found for: " + symbol.value_or(""));
  const tws::Contract contract = *resolved.second;
  const std::string name = app::nameForContract(contract);

  const app::TickOffset tickLow = tickOffset(intent, "ticklow");
  const app::TickOffset tickHigh = tickOffset(intent, "tickhigh");
  // "ticklow" is the offset above the last fill, "tickhigh" the one below.
  const std::string taskName = "[" + name + "] Scale-In Automation";
  s.task_create(taskName, velk::BGWork(s.positionActiveLifecycleDoctrine(contract, intent, tickLow, tickHigh)));
  velk::log::info("[{}] Started: {}", name, taskName);
  co_return velk::Value();
}

}  // namespace cmds
