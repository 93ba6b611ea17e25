// The functions a trigger predicate may call: the vertical spreads (found
// once in the background, answered through the function's mailbox), the
// position quantity and the absolute value, and the table set-up binds them by.
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/contracts/contracts_lookup.h"
#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "velk/dispatch.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace app {

namespace {

// Callers check the count before they index into their arguments, and since this never returns,
// the code after such a check can rely on the size.
[[noreturn]] void wrongArity(const char* name, size_t wanted, size_t given) {
  throw velk::ValueTypeError("TypeError", std::string(name) + "() takes " + std::to_string(wanted) +
                                              " positional arguments but " + std::to_string(given) + " were given");
}

const std::string& symbolText(const velk::Value& symbol, const char* name) {
  if (symbol.kind() != velk::Value::Kind::Text)
    throw velk::ValueTypeError("TypeError", std::string(name) + "() needs a symbol text, got " + symbol.typeName());
  return symbol.asText();
}

double numberArgument(const velk::Value& v, const char* what) {
  if (v.isNumber()) return v.asFloat();
  throw velk::ValueTypeError("TypeError", std::string(what) + " must be a number, got " + v.typeName());
}

// The cast to unsigned char matters: std::tolower has undefined behaviour for a negative char,
// which a byte above 127 becomes where char is signed.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Runs as a coroutine, so side, symbol and the mailbox are taken by value: they must outlive the
// caller's own variables while this waits for the quotes. It asks for the spread, sorts the answer
// into bag, bought leg and sold leg, and only then fills the mailbox. A throw before that point
// leaves the mailbox as it was.
velk::Awaitable<void> DEREVerizadUvo::ifthenExtensionVerticalSpread(std::string side,
                                                                     std::shared_ptr<velk::Map> mailbox,
                                                                     std::string symbol, double startStrike,
                                                                     double distance) {
  std::vector<std::string> widths;
  // The request's words are built as one text and split at blanks, so side "p" gives four entries:
  // "v", "p", "0" and the distance's text.
  std::istringstream words("v " + side + " 0 " + velk::floatRepr(distance));
  for (std::string word; words >> word;) widths.push_back(word);

  if (!verticalSpreadQuotes) throw velk::AssertionError("No spread quoting is installed in this session");
  auto pending = verticalSpreadQuotes(VerticalSpreadRequest{symbol, startStrike, widths});
  std::vector<tws::Contract> contracts = co_await std::move(pending);

  // Three means the bag and its two legs. Their order is not relied on: the bag is found by its
  // type, the legs by contract id.
  if (contracts.size() != 3) {
    velk::List shown;
    for (const auto& c : contracts) shown.push_back(velk::record(c));
    throw velk::ValueError("Expected 3 results from spread adding, but got len(contracts)=" +
                           std::to_string(contracts.size()) + " for contracts=" + velk::Value(shown).repr() + "?");
  }

  // This pointer, and the two leg pointers below, point into contracts, which must stay unchanged
  // until the mailbox is filled.
  const tws::Contract* spread = nullptr;
  // The optional tells "no bag came back" (unset) from "a bag with no legs" (an empty map), which
  // fails later as a missing leg.
  std::optional<std::map<int, std::string>> legActions;
  for (const auto& c : contracts) {
    if (!c.isBag()) continue;
    spread = &c;
    legActions.emplace();
    for (const auto& leg : c.comboLegs) (*legActions)[leg.conId] = leg.action;
  }
  if (!legActions) throw velk::ValueError("The spread adding returned no spread for " + symbol);

  const tws::Contract* bought = nullptr;
  const tws::Contract* sold = nullptr;
  for (const auto& c : contracts) {
    // A contract whose id is not among the bag's legs is passed over, so an answer with a foreign
    // contract ends in the missing-leg error below.
    auto found = legActions->find(c.conId);
    if (found == legActions->end()) continue;
    if (found->second == "BUY") bought = &c;
    if (found->second == "SELL") sold = &c;
  }
  // Every value is computed before the mailbox is written: a spread without
  // both legs leaves it empty, so the predicate never reads a success.
  if (!bought || !sold)
    throw velk::ValueError(std::string("The spread for ") + symbol + " has no " + (bought ? "SELL" : "BUY") + " leg");
  std::string spreadName = nameForContract(*spread);
  std::string buyName = nameForContract(*bought);
  std::string sellName = nameForContract(*sold);

  mailbox->set(velk::Value("result"), velk::Value(true));
  mailbox->set(velk::Value("spread"), velk::Value(std::move(spreadName)));
  mailbox->set(velk::Value("buy"), velk::Value(std::move(buyName)));
  mailbox->set(velk::Value("sell"), velk::Value(std::move(sellName)));
  mailbox->set(velk::Value("contract"), velk::record(*spread));
  mailbox->set(velk::Value("contractBuy"), velk::record(*bought));
  mailbox->set(velk::Value("contractSell"), velk::record(*sold));
}

// Gives the position held under a name, and 0.0 when neither the name nor a live quote yields a
// contract id, so a predicate can compare it as "no position". Anything but text throws.
double DEREVerizadUvo::ifthenQuantityForContract(const velk::Value& symbol) {
  const std::string& text = symbolText(symbol, "ifthenQuantityForContract");
  tws::Contract contract = contractForName(text);
  if (contract.conId == 0) {
    // A ticker text carries no contract id: take the id of the live quote
    // shown under that name.
    for (const auto& [key, quote] : quoteState) {
      // The name must match exactly, case included. Quotes with no ticker or contract yet are
      // skipped, and the first match ends the search.
      if (!quote || quote->name != text || !quote->ticker || !quote->ticker->contract) continue;
      contract.conId = quote->ticker->contract->conId;
      break;
    }
    if (contract.conId == 0) return 0.0;
  }
  return quantityForContract(positionsDB(*ib, accountId), contract);
}

// Text is parsed as a number first, so "-2.5" and -2.5 both give 2.5. Other kinds of value throw.
double DEREVerizadUvo::ifthenAbs(const velk::Value& content) {
  if (content.kind() == velk::Value::Kind::Text) return std::fabs(velk::pyFloat(content.asText()));
  if (content.isNumber()) return std::fabs(content.asFloat());
  throw velk::ValueTypeError("TypeError", std::string("float() argument must be a string or a real number, not '") +
                                              content.typeName() + "'");
}

// This list must agree with the branches of bindPredicateFunction and with the names in
// unknownPredicateFunction's message: set-up asks here before it subscribes anything, and binds
// later. Case is ignored, so "VP" is known.
bool isPredicateFunctionName(std::string_view name) {
  static const char* const names[] = {"verticalput", "vp", "verticalcall", "vc", "position", "pos", "p", "abs"};
  const std::string folded = lowered(std::string(name));
  for (const char* known : names)
    if (folded == known) return true;
  return false;
}

// Always throws. The last branch of bindPredicateFunction depends on that, as it would otherwise
// go on to schedule a function with nothing bound.
void unknownPredicateFunction(orvalis::PredicateId pid, const std::string& name) {
  throw velk::ValueError("[" + std::to_string(pid) + "] Unknown function in predicate: " + name +
                         " (known: verticalput, vp, verticalcall, vc, position, pos, p, abs)");
}

// Gives the function either a sync or an async callable by its name, then a scheduler in both
// cases. The callables capture this, so the session must outlive the predicate's functions.
void DEREVerizadUvo::bindPredicateFunction(orvalis::DataFunction& function, orvalis::PredicateId pid) {
  const std::string written = function.datafield.value_or("");
  const std::string name = lowered(written);
  // Both are cleared first, so a function bound again never keeps a callable from its earlier
  // binding.
  function.sync = nullptr;
  function.async = nullptr;

  if (name == "verticalput" || name == "vp" || name == "verticalcall" || name == "vc") {
    const std::string side = name == "verticalput" || name == "vp" ? "p" : "c";
    const char* method = side == "p" ? "ifthenExtensionVerticalSpreadPut" : "ifthenExtensionVerticalSpreadCall";
    // A plain function, not a coroutine: a wrong argument count fails the
    // predicate's check at once and starts nothing.
    function.async = [this, side, method](std::shared_ptr<velk::Map> mailbox,
                                          std::vector<velk::Value> args) -> velk::Awaitable<void> {
      // Both numbers in the message are one above the size of args: two arguments read "takes 4
      // positional arguments but 3 were given".
      if (args.size() != 3) wrongArity(method, 4, args.size() + 1);
      std::string symbol = symbolText(args[0], method);
      double startStrike = numberArgument(args[1], "startStrike");
      double distance = numberArgument(args[2], "distance");
      return ifthenExtensionVerticalSpread(side, std::move(mailbox), std::move(symbol), startStrike, distance);
    };
  } else if (name == "position" || name == "pos" || name == "p") {
    function.sync = [this](const std::vector<velk::Value>& args) {
      if (args.size() != 1) wrongArity("ifthenQuantityForContract", 1, args.size());
      return velk::Value(ifthenQuantityForContract(args[0]));
    };
  } else if (name == "abs") {
    function.sync = [this](const std::vector<velk::Value>& args) {
      if (args.size() != 1) wrongArity("ifthenAbs", 1, args.size());
      return velk::Value(ifthenAbs(args[0]));
    };
  } else {
    unknownPredicateFunction(pid, written);
  }

  // Trigger 7 with "vp" gives "[7] predicate executor for vp", spelled as the predicate wrote it,
  // not lowered.
  const std::string taskName = "[" + std::to_string(pid) + "] predicate executor for " + written;
  function.scheduler = [this, taskName](velk::Awaitable<void> job) {
    auto task = task_create(taskName, velk::BGWork(std::move(job)));
    velk::Object handle;
    handle.ptr = task;
    handle.type = &typeid(velk::BGTask);
    // The repr casts the untyped pointer back to BGTask, so ptr, type and this cast must change
    // together.
    handle.repr = [](const void* p) { return "<Task " + static_cast<const velk::BGTask*>(p)->name + ">"; };
    return velk::Value(std::move(handle));
  };
}

}  // namespace app
