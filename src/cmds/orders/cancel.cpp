// Command: cancel
//
// Category: Order Management
//
// Withdraws working orders of this session's client: by order id, symbol
// glob, quote row, or from a checklist of the open orders. Only cancel
// requests are sent; the broker's answers arrive as events.
#include "cmds/orders/cancel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/contracts/contracts_lookup.h"
#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "tws/ib.h"
#include "velk/dispatch.h"
#include "velk/glob.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace cmds {

namespace {

using velk::Value;

constexpr const char* kQuestion = "Orders to Cancel";

bool allDigits(const std::string& w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string latestStatus(const tws::Trade& t) { return t.log.empty() ? std::string() : t.log.back().status; }

std::string nameOf(const tws::Contract& c) {
  std::string out;
  for (char ch : c.localSymbol)
    if (ch != ' ') out += ch;
  return out;
}

std::string rowText(app::DEREVerizadUvo& s, const tws::Trade& t) {
  const tws::Order& o = t.order;
  // A stop or market order has no limit: shown as 0.00 with no amount.
  const double price = tws::isset(o.lmtPrice) ? o.lmtPrice : 0.0;
  double mul = 1;
  try {
    mul = app::multiplier(*s.contracts, t.contract).asFloat();
  } catch (const std::exception&) {
  }
  std::optional<int> d = s.idb ? s.idb->decimals(t.contract) : std::nullopt;
  const int digits = d && *d > 0 ? *d : 4;
  std::string type = o.orderType;
  if (type.size() < 5) type.insert(0, 5 - type.size(), ' ');
  return "[" + std::to_string(o.orderId) + "] " + o.action + " " + s.nameForContract(t.contract) + " " + type + " (" +
         Value(o.totalQuantity).str() + " * $" + velk::formatValue(Value(price), ".2f") + ") == $" +
         velk::formatValue(Value(o.totalQuantity * price * mul), ",." + std::to_string(digits) + "f") +
         " status:" + latestStatus(t) + " events:" + std::to_string(t.log.size());
}

// The set's text, cut after its first few hundred bytes with the number of
// words left out: a refusal of 20,000 words quotes their start, not 0.9 MB.
std::string idsText(const Value& ids) {
  const velk::List& all = ids.asList();
  if (all.empty()) return "set()";
  std::string out = "{";
  for (size_t i = 0; i < all.size(); ++i) {
    if (out.size() > velk::kRefusalEchoBytes) return out + "... (" + std::to_string(all.size() - i) + " more)}";
    out += (i ? ", " : "") + (all[i].kind() == Value::Kind::Text ? velk::echoedRepr(all[i].asText()) : all[i].repr());
  }
  return out + "}";
}

// The answer: the order ids a cancel request went out for, one per request
// in sending order (an order matched twice is asked twice).
Value cancelledValue(const std::vector<tws::Order>& sent) {
  velk::List ids;
  for (const tws::Order& o : sent) ids.push_back(Value(static_cast<int64_t>(o.orderId)));
  velk::Map answer;
  answer.set(Value("cancelled"), Value(std::move(ids)));
  return Value(std::move(answer));
}

}  // namespace

Value orderIdsArg(const Value& words) {
  // Equal words fold into one, kept in the order given; the set beside the
  // list finds a word seen before at once (a scan of the list made 20,000
  // words hold the loop a second and a half).
  const velk::List one = words.kind() == Value::Kind::Text ? velk::List{words} : velk::List{};
  const velk::List& all = words.kind() == Value::Kind::Text ? one : words.asList();
  std::unordered_set<std::string_view> seenWords;  // views of `all`'s texts
  std::unordered_set<int64_t> seenIds;
  seenWords.reserve(all.size());
  velk::List out;
  out.reserve(all.size());
  for (const Value& w : all) {
    const std::string& word = w.asText();
    if (!allDigits(word)) {
      if (seenWords.insert(word).second) out.push_back(Value(word));
      continue;
    }
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (ec != std::errc() || end != word.data() + word.size() || n > uint64_t(INT64_MAX))
      throw velk::ValueError("order id out of range: " + word);
    if (seenIds.insert(static_cast<int64_t>(n)).second) out.push_back(Value(static_cast<int64_t>(n)));
  }
  return Value(std::move(out));
}

std::vector<velk::DArg> IOpOrderCancel::argmap() const {
  return {velk::DArg(
      "*orderids",
      {.convert = orderIdsArg, .errmsg = "Order IDs can be order id integers or glob strings for symbols to cancel."})};
}

velk::Awaitable<Value> IOpOrderCancel::run() {
  // The orders a cancel finds are the broker's: while it is unreachable there
  // is nothing to match against, nor a way to send the cancel.
  if (brokerDown()) co_return Value();
  app::DEREVerizadUvo& s = session();
  tws::IB& ib = *s.ib;
  const Value ids = get("orderids");
  // Placed by this client: by the broker's status, or by the order's own
  // record before the first status arrives (an order cancelled right after
  // placing).
  auto ours = [&](const tws::Trade& t) {
    return t.orderStatus.clientId == s.clientId || t.order.clientId == s.clientId;
  };
  std::vector<tws::Order> selected;

  if (ids.asList().empty()) {
    std::vector<std::shared_ptr<tws::Trade>> trades;
    for (auto& t : ib.openTrades())
      if (ours(*t) && latestStatus(*t) != "Inactive") trades.push_back(t);
    std::stable_sort(trades.begin(), trades.end(),
                     [](const auto& a, const auto& b) { return app::tradeOrderCmp(*a) < app::tradeOrderCmp(*b); });
    std::vector<app::Choice> choices;
    for (const auto& t : trades) choices.emplace_back(rowText(s, *t), Value(static_cast<int64_t>(t->order.orderId)));
    std::vector<std::optional<app::Question>> terms;
    terms.emplace_back(app::Question(app::CB(kQuestion, "", std::move(choices))));
    std::optional<app::Answers> got = co_await s.qask(std::move(terms));
    if (!got || got->empty()) {
      velk::log::info("Cancel canceled by user cancelling");
      co_return Value();
    }
    const Value& picked = got->front().second;
    // A free-text answer (an empty checklist asks for text) cancels nothing.
    if (picked.kind() == Value::Kind::List)
      for (const Value& id : picked.asList())
        for (const auto& t : trades)
          if (id.kind() == Value::Kind::Int && t->order.orderId == id.asInt()) selected.push_back(t->order);
  } else {
    bool safeRemove = false;
    for (const Value& v : ids.asList())
      if (v.kind() == Value::Kind::Text && v.asText() == "safe") safeRemove = true;
    const bool safeAlone = safeRemove && ids.asList().size() == 1;
    const auto trades = ib.openTrades();  // nothing runs between the words
    for (const Value& element : ids.asList()) {
      if (element.kind() == Value::Kind::Int) {
        for (const auto& t : trades)
          if (ours(*t) && t->order.orderId == element.asInt()) selected.push_back(t->order);
        continue;
      }
      std::string pattern = element.asText();
      if (safeAlone) {
        // "cancel safe": every parent order of this client.
        for (const auto& t : trades)
          if (ours(*t) && t->order.parentId == 0) selected.push_back(t->order);
        continue;
      }
      if (safeRemove && pattern == "safe") continue;
      if (trades.empty()) continue;  // nothing a pattern could match
      if (!pattern.empty() && pattern.front() == ':') {
        std::optional<std::string> name;
        try {
          name = app::quoteResolve(pattern, s.quotesPositional).first;
        } catch (const std::exception&) {
        }
        if (!name) continue;
        pattern = *name;
      }
      const velk::Glob glob(pattern);
      for (const auto& t : trades) {
        if (!ours(*t) || !glob.matches(nameOf(t->contract))) continue;
        const bool child = t->order.parentId != 0;
        if (child && (safeRemove || latestStatus(*t) == "PreSubmitted")) continue;
        selected.push_back(t->order);
      }
    }
  }

  if (selected.empty()) {
    co_return refuse("[{}] No match for orders cancel!", idsText(ids));
  }
  const size_t n = selected.size();
  // Kept by the session, and in the data directory, before any goes out,
  // until the broker ends the order or refuses the cancel: one lost in a
  // drop, or unread when the service stops, goes out again after the next
  // connection's replay.
  std::vector<std::shared_ptr<tws::Trade>> records;
  records.reserve(n);
  for (const tws::Order& o : selected) records.push_back(ib.tradeFor(o));
  const std::vector<std::shared_ptr<tws::Trade>> fresh = s.cancels->asked(records);
  for (size_t i = 0; i < n; ++i) {
    velk::log::info("[{} of {}] Matched order to cancel: {}", i + 1, n, selected[i].repr());
    try {
      ib.cancelOrder(selected[i]);
    } catch (const tws::ConnectionError&) {
      // Not sent, nor any after it: what this command kept of them goes.
      std::vector<std::shared_ptr<tws::Trade>> unsent;
      for (size_t j = i; j < n; ++j)
        if (std::find(fresh.begin(), fresh.end(), records[j]) != fresh.end()) unsent.push_back(records[j]);
      s.cancels->unsent(unsent);
      throw;
    }
  }
  co_return cancelledValue(selected);
}

}  // namespace cmds
