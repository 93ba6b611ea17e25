// Random texts into the trigger language: every refusal is a clear error,
// and whatever it accepts prints, walks and checks without a crash or hang,
// and checks, prints and fills in its command alike as a tree and packed
// (packed, every occurrence of a lookup gives the value last read for it:
// the tree's values are compared with that rule applied).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvalis/ifthen.h"

namespace {

// What the lookups of one copy read last, by what makes a lookup one.
using Reads = std::map<std::string, velk::Value>;

std::string readKey(const orvalis::DataExtractor& e) {
  return e.alias.value_or("-") + "@" + e.symbol.value_or("-") + "." + e.datafield.value_or("-") + "." +
         (e.timeframe ? std::to_string(*e.timeframe) : std::string("-"));
}

// Every lookup reads `*quote`, noting it in `reads`.
void attach(orvalis::IfThenIntent& intent, const std::shared_ptr<Reads>& reads, const std::shared_ptr<double>& quote) {
  for (const auto& e : intent.extractors())
    e->datafetcher = [reads, quote, key = readKey(*e)](auto&&...) {
      velk::Value v(*quote);
      (*reads)[key] = v;
      return v;
    };
  for (const auto& f : intent.functions())
    f->sync = [](const std::vector<velk::Value>& a) { return a.empty() ? velk::Value(2) : a[0]; };
}

// The tree's command values with each lookup giving what was last read for it.
std::vector<std::pair<std::string, std::string>> freshResults(const orvalis::IfThenIntent& tree, const Reads& reads) {
  const auto extractors = tree.extractors();
  std::vector<velk::Value> kept;
  for (const auto& e : extractors) {
    kept.push_back(e->current);
    if (auto last = reads.find(readKey(*e)); e->value.isNone() && last != reads.end()) e->current = last->second;
  }
  auto out = tree.buildResultsDict();
  for (size_t k = 0; k < extractors.size(); ++k) extractors[k]->current = kept[k];
  return out;
}

// A check's outcome; the tree's command is filled in with its fresh values.
std::string checked(orvalis::IfThenIntent& intent, const Reads* treeReads = nullptr) {
  try {
    orvalis::CheckOutcome o = intent.check();
    if (treeReads && o.kind == orvalis::CheckOutcome::Fired && intent.cmd.find('.') != std::string::npos)
      o.cmd = orvalis::substituteValues(intent.cmd, freshResults(intent, *treeReads));
    return std::to_string(static_cast<int>(o.kind)) + o.cmd;
  } catch (const orvalis::EvaluationError& e) {
    return std::string("raised ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  static orvalis::IfThen lang;
  // One time for both copies: their stamps print alike.
  static const bool clocked = (orvalis::setWallClock([] { return 1.7e9; }), true);
  (void)clocked;
  try {
    auto intent = lang.parse(text);
    auto packed = lang.parse(text);
    packed->pack();
    if (packed->repr() != intent->repr()) std::abort();
    auto quote = std::make_shared<double>(1.5);
    auto treeReads = std::make_shared<Reads>(), packedReads = std::make_shared<Reads>();
    attach(*intent, treeReads, quote);
    attach(*packed, packedReads, quote);
    for (int round = 0; round < 2; ++round) {
      *quote = 1.5 + round;
      if (checked(*packed) != checked(*intent, treeReads.get())) std::abort();
      if (packed->repr() != intent->repr()) std::abort();
      if (packed->buildResultsDict() != freshResults(*intent, *treeReads)) std::abort();
    }
  } catch (const orvalis::ParseError&) {
  } catch (const orvalis::RuleError&) {
  }
  return 0;
}
