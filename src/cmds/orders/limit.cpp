// Command: limit
//
// Category: Order Management
//
// Asks for a side, an instrument, a price, a quantity and an order type, and
// places one order. Closing sides choose among the account's holdings; the
// butterfly side turns a held option into the butterfly that locks its gains
// and places the spread's legs as written, bought at the typed price.
#include "cmds/orders/limit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/contracts/contracts_spread.h"
#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "velk/workers.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace cmds {

namespace {

using velk::Value;

// Returns a pointer into the answers, so it stays valid only while they live and are not changed.
// The first entry wins if a name occurs twice, and a missing name gives null.
const Value* answerOf(const app::Answers& answers, const std::string& name) {
  for (const auto& [k, v] : answers)
    if (k == name) return &v;
  return nullptr;
}

// For answers the order can't go without. The throw lands in run()'s catch, which ends the command
// without placing anything.
const Value& requiredAnswer(const app::Answers& answers, const std::string& name) {
  const Value* v = answerOf(answers, name);
  if (!v) throw velk::KeyError("'" + name + "'");
  return *v;
}

// Strikes are written in thousandths, zero-padded to eight digits: 152.5 becomes 152500 and then
// "00152500". Rounding to an integer absorbs floating-point residue from the multiplication.
std::string legSymbol(const std::string& root, const std::string& dateRight, double strike) {
  return fmt::format("{}{}{:0>8}", root, dateRight, velk::pyRoundInt(strike * 1000));
}

}  // namespace

// run() classifies a side by searching these texts for "to Close", "Sell", "Butterfly" and a
// leading "Buy", so changing the wording can change which orders go out.
const std::vector<std::string>& limitSides() {
  static const std::vector<std::string> sides = {"Buy to Open", "Sell to Close", "Sell to Open", "Buy to Close",
                                                 "Butterfly Lock Gains to Close"};
  return sides;
}

// Reads the symbol from its end, because the root varies in length: eight strike digits, before
// them one letter for the right, before that six date digits. For a long AAPL240621C00150000 with
// strikes 140, 145, 150, 155 and 160 it gives "sell 2 AAPL240621C00155000 buy 1
// AAPL240621C00160000".
std::string butterflySpreadText(const std::string& held, bool isShort, const std::vector<double>& strikes) {
  // Fifteen characters are the fixed tail, so sixteen leaves a root of at least one and keeps the
  // substr offsets below in range.
  if (held.size() < 16) throw velk::ValueError("Not an option symbol: " + held);
  const double currentStrike = velk::pyFloat(held.substr(held.size() - 8)) / 1000;
  const long pos = app::find_nearest(strikes, currentStrike);
  // Has to come before any read at pos - 2 or pos + 2, since at() does no bounds check. With five
  // strikes, only position 2 passes.
  if (pos < 2 || pos + 2 >= static_cast<long>(strikes.size()))
    throw velk::ValueError("not enough values to unpack (expected 5): fewer than two strikes listed on a side of " +
                           Value(currentStrike).str());
  const auto at = [&](long i) { return strikes[static_cast<size_t>(i)]; };
  const double current = at(pos);
  // The nearest strike need not be the held one: a held 152.5 in a list of 150 and 155 would land
  // on a neighbour, and the legs would be built around the wrong centre.
  if (current != currentStrike)
    throw velk::ValueError("Didn't find strike in chain? " + Value(current).str() + " != " + Value(currentStrike).str());
  const std::string underlying = held.substr(0, held.size() - 15);
  const std::string contractDateSide = held.substr(held.size() - 15, 7);
  if (isShort)
    return "buy 2 " + legSymbol(underlying, contractDateSide, at(pos - 1)) + " sell 1 " +
           legSymbol(underlying, contractDateSide, at(pos - 2));
  return "sell 2 " + legSymbol(underlying, contractDateSide, at(pos + 1)) + " buy 1 " +
         legSymbol(underlying, contractDateSide, at(pos + 2));
}

std::vector<velk::DArg> IOpOrderLimit::argmap() const { return {velk::DArg("*args")}; }

velk::Awaitable<Value> IOpOrderLimit::run() {
  app::DEREVerizadUvo& s = session();
  std::vector<std::string> args;
  // These words serve the opening sides, where they prefill the symbol question; closing sides
  // pick from the holdings instead.
  for (const Value& w : get("args").asList()) args.push_back(w.asText());

  // 1, 2. The side.
  std::vector<app::Choice> sideChoices(limitSides().begin(), limitSides().end());
  std::vector<std::optional<app::Question>> sideQ{app::Question(app::Q("Side", "", sideChoices))};
  std::optional<app::Answers> sideAnswers = co_await s.qask(std::move(sideQ));
  // A dismissed prompt ends the command quietly with an empty value, before anything is looked up
  // or sent.
  if (!sideAnswers || sideAnswers->empty()) co_return Value();
  const Value* sideValue = answerOf(*sideAnswers, "Side");
  if (!sideValue || sideValue->kind() != Value::Kind::Text) co_return Value();
  const std::string side = sideValue->asText();
  const bool isClose = side.find("to Close") != std::string::npos;
  const bool isSell = side.find("Sell") != std::string::npos;
  const bool isButterflyClose = side.find("Butterfly") != std::string::npos;

  // 3. The symbol question: a holding for closing sides, prefilled text for opening ones.
  std::vector<tws::PortfolioItem> holdings;
  std::vector<std::optional<app::Question>> terms;
  if (isClose) {
    std::vector<tws::PortfolioItem> portfolio = s.ib->portfolio();
    // The stable sort keeps holdings with equal sort keys in the order the portfolio gave them.
    std::stable_sort(portfolio.begin(), portfolio.end(),
                     [](const auto& a, const auto& b) { return app::portSort(a) < app::portSort(b); });
    for (const auto& p : portfolio) {
      // Selling closes long positions and buying closes short ones, while the butterfly takes
      // either. Flat positions never qualify.
      const bool keep = isButterflyClose ? p.position != 0 : isSell ? p.position > 0 : p.position < 0;
      if (keep) holdings.push_back(p);
    }
    if (holdings.empty()) {
      co_return refuse("[{}] No holdings to close on this side.", side);
    }
    std::vector<app::Choice> choices;
    // The choice carries its index into holdings, not the row text, so holdings must keep its
    // order until the answer is read back.
    for (size_t i = 0; i < holdings.size(); ++i)
      choices.emplace_back(app::strFromPositionRow(holdings[i]), Value(static_cast<int64_t>(i)));
    terms.emplace_back(app::Q("Symbol", "", choices));
  } else {
    std::string prefill;
    for (const std::string& word : args) {
      // Words are resolved one at a time and joined with blanks. One that resolves to nothing
      // shows as [NOT FOUND] in the editable text, so the trader can correct it.
      app::QuoteRef ref = co_await s.positionalQuoteRepopulate(word, std::string("SMART"), tws::Lane::Orders);
      const std::string found = ref.first && !ref.first->empty() ? *ref.first : std::string("[NOT FOUND]");
      prefill += (prefill.empty() ? "" : " ") + found;
    }
    terms.emplace_back(app::Q("Symbol", "", std::nullopt, prefill));
  }
  terms.emplace_back(app::Q("Price"));
  terms.emplace_back(app::Q("Quantity"));
  // This question has to answer under the name "Order Type", which is how the answer is looked up
  // below.
  terms.emplace_back(ORDER_TYPE_Q);

  // 4. Asked; nothing answered, nothing done.
  std::optional<app::Answers> got = co_await s.qask(std::move(terms));
  if (!got || got->empty()) co_return Value();

  // 5. The answers.
  std::optional<tws::PortfolioItem> holding;
  std::string sym;
  std::optional<double> qty;
  double price = 0;
  std::string orderType;
  // Whatever throws in here, such as a missing answer, an unparsable number or an index out of
  // range, is logged as a cancellation and returns an empty value. Exceptions thrown after this
  // block leave run() instead.
  try {
    const Value& symbol = requiredAnswer(*got, "Symbol");
    if (isClose) {
      holding = holdings.at(static_cast<size_t>(symbol.asInt()));
      sym = holding->contract.symbol;
    } else {
      sym = symbol.asText();
    }
    const std::string quantity = requiredAnswer(*got, "Quantity").asText();
    // A blank quantity leaves qty unset for closing sides and is filled from the position further
    // down. An opening order has no position to fall back on, so it is refused.
    if (!quantity.empty()) {
      qty = velk::pyFloat(quantity);
    } else if (isClose) {
      velk::log::warning("No quantity provided. Using ALL POSITION as quantity!");
    } else {
      co_return refuse("No quantity provided and this isn't a closing order, so we can't order anything!");
    }
    price = velk::pyFloat(requiredAnswer(*got, "Price").asText());
    // Text that parses to infinity or not-a-number is stopped here, before the price becomes a
    // decimal limit.
    if (!std::isfinite(price)) throw velk::ValueError("The price is not a finite number");
    orderType = requiredAnswer(*got, "Order Type").asText();
  } catch (const std::exception&) {
    velk::log::exception("Order creation canceled by user");
    co_return Value();
  }
  // Orders that go out as a buy; the butterfly's legs are bought as written.
  bool isLong = side.starts_with("Buy");

  // 6. The contract.
  std::optional<tws::Contract> contract;
  if (!isClose) {
    contract = app::contractForName(sym);
  } else {
    const bool isShort = holding->position < 0;
    // Blank and -1 both mean the whole position. The size is unsigned, so a short holding of -3
    // gives 3, and the direction comes from isLong.
    if (!qty || *qty == -1) qty = std::fabs(holding->position);
    // A holding with neither an id nor a symbol leaves contract unset, which leads to the refusal
    // below.
    if (holding->contract.conId == 0 && holding->contract.symbol.empty())
      velk::log::error("Symbol [{}] not found in portfolio for closing!", sym);
    else
      contract = holding->contract;
    if (contract && isButterflyClose) {
      std::string held = holding->contract.localSymbol;
      std::erase(held, ' ');
      velk::RunResult chained = co_await runoplive("chain", sym);
      velk::ReleasedOffLoop released(chained.value);
      // The pointer refers into chained.value, so chained has to outlive the reading of the
      // strikes.
      const Value* chain = chained.value.kind() == Value::Kind::Map ? chained.value.asMap().find(Value(sym)) : nullptr;
      if (!chain || chain->kind() != Value::Kind::Map)
        throw velk::KeyError("[" + sym + "] No strikes for the butterfly: " + chainMissingReason(chained, sym));
      // The symbol holds a two-digit year while the chain is keyed by four, so 240621 is looked up
      // as 20240621.
      const std::string expiration = "20" + (held.size() >= 15 ? held.substr(held.size() - 15, 6) : std::string());
      const Value* strikes = chain->asMap().find(Value(expiration));
      if (!strikes || strikes->kind() != Value::Kind::List)
        throw velk::KeyError("[" + sym + "] No strikes for the butterfly: the chain lists no expiration " +
                             expiration);
      std::vector<double> strikesFound;
      for (const Value& k : strikes->asList()) strikesFound.push_back(k.asFloat());
      const std::string bOrder = butterflySpreadText(held, isShort, strikesFound);
      // From here sym is the spread text rather than the underlying, and that is what the
      // placement call receives.
      sym = bOrder;
      velk::log::info("[{}] Requesting butterfly order: {}", bOrder, bOrder);
      orvalis::OrderRequest orderReq = s.ol->parse(bOrder);
      contract = co_await app::bagForSpread(*s.contracts, std::move(orderReq), tws::Lane::Orders);
      // "Butterfly" does not begin with "Buy", so isLong was false until now. The spread goes out
      // as a buy, with the sell and buy sides kept inside its legs.
      isLong = true;
    }
  }

  // 7, 8. Nothing goes out without a qualified contract.
  if (!contract) {
    co_return refuse("Not submitting order because contract can't be formatted!");
  }
  // The butterfly skips this step because its contract was just assembled from the parsed legs.
  // Other sides must come back as exactly one contract with a nonzero id.
  if (!isButterflyClose) {
    std::vector<tws::Contract> one{*contract};
    std::vector<tws::Contract> qualified = co_await s.qualify(std::move(one), tws::Lane::Orders);
    if (qualified.size() != 1) throw velk::ValueError("qualify gave " + std::to_string(qualified.size()) + " contracts");
    contract = qualified.front();
    if (!contract->conId) {
      co_return refuse("Not submitting order because contract can't be formatted!");
    }
  }

  // 9. The order.
  app::PriceOrQuantity size(*qty, {.is_quantity = true, .is_money = false});
  // Converts the price through its short decimal form, so a typed 155.1 stays 155.1 instead of the
  // double's long binary expansion.
  const velk::Decimal limit = velk::Decimal::fromDoubleRepr(price);
  app::Placement placed = co_await s.placeOrderForContract(sym, isLong, *contract, size, limit, orderType);
  // A placement holds one of several results: a full record or a report map is handed back to the
  // caller, and anything else becomes an empty value.
  if (auto* record = std::get_if<app::FullOrderPlacementRecord>(&placed)) co_return velk::record(*record);
  if (auto* report = std::get_if<velk::Map>(&placed)) co_return Value(std::move(*report));
  co_return Value();
}

}  // namespace cmds
