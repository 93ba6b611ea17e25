/*
 * Decides whether a parsed predicate's condition tree holds and turns a success into the command
 * line to run. A check resolves the tree, in its plain form or its packed one, and on a hit
 * collects the extractors' current values under dotted keys and writes them into the command text.
 * Resolving therefore has to come before the values are collected. The listing methods and the
 * check prefer the packed form wherever it exists, so callers need not know which form is held.
 */
#include "orvalis/ifthen_intent.h"

#include "velk/log.h"
#include "velk/pytext.h"

namespace orvalis {

namespace {

bool isCommandBreaking(char c) {
  return c == ';' || c == '&' || c == '#' || c == '"' || c == '\'' || c == '\\' || c == '\n' || c == '\r';
}

// Joins the non-empty parts with dots; an alias stands in for the symbol, not for the field.
// Symbol AAPL, field "p:ema" and timeframe 60 give "AAPL.p:ema.60"; with the alias x the same
// lookup gives "x.p:ema.60". An unaliased literal gives an empty key, which substituteValues
// skips.
std::string keyOf(const DataExtractor& e) {
  std::string key;
  auto part = [&key](const std::string& p) {
    if (p.empty()) return;
    if (!key.empty()) key += '.';
    key += p;
  };
  if (e.alias && !e.alias->empty()) part(*e.alias);
  else if (e.symbol) part(*e.symbol);
  if (e.datafield) part(*e.datafield);
  if (e.timeframe && *e.timeframe != 0) part(std::to_string(*e.timeframe));
  return key;
}

}  // namespace

IfThenIntent::IfThenIntent(std::string request_) : request(std::move(request_)), createdAt(wallNow()) {}

CheckOutcome IfThenIntent::check() {
  if (complete) return {CheckOutcome::Complete, {}};
  ++checked;
  // The attempt is counted even with nothing to resolve, but lastCheckedAt moves only when there
  // is a tree.
  if (!conditions && !packed) return {CheckOutcome::NotMet, {}};
  lastCheckedAt = wallNow();
  const velk::Value met = packed ? packed->resolve() : conditions->resolve();
  if (!met.truthy()) return {CheckOutcome::NotMet, {}};
  completedAt.push_back(wallNow());
  // An IF is finished by its first hit, and later checks return before counting. With another
  // trigger, or none, the intent can fire again and completedAt gains one entry per hit.
  if (trigger == Trigger::IF) complete = true;
  // A command without a dot is returned as written, and no values are collected for it.
  if (cmd.find('.') == std::string::npos) return {CheckOutcome::Fired, cmd};
  return {CheckOutcome::Fired, substituteValues(cmd, buildResultsDict())};
}

std::vector<std::shared_ptr<DataExtractor>> IfThenIntent::extractors() const {
  return packed ? packed->extractors() : extract_dataextractor(conditions);
}

std::vector<std::shared_ptr<DataFunction>> IfThenIntent::functions() const {
  return packed ? packed->functions() : extract_datafunction(conditions);
}

void IfThenIntent::pack() {
  // On a repeated call conditions is already null, so this test keeps the existing packed form
  // from being replaced.
  if (!conditions) return;
  packed = PackedConditions::pack(conditions);
  conditions = nullptr;
}

std::vector<std::pair<std::string, std::string>> IfThenIntent::buildResultsDict() const {
  std::vector<std::pair<std::string, std::string>> out;
  // Packed, every occurrence of a lookup gives the value last read for it,
  // in a function or a sum as anywhere: a term that a check cut short kept
  // an older one (or none), and a repeated key took the last occurrence's
  // ("if AAPL bid > 1 or AAPL bid > 2: buy ... AAPL.bid" wrote None, or the
  // bid of an earlier check, and so did "... or abs(AAPL bid) > 2").
  for (const auto& e : extractors()) {
    std::string key = keyOf(*e);
    std::string text = e->current.str();
    if (e->current.kind() == velk::Value::Kind::Text) {
      std::string clean;
      for (char c : text)
        if (!isCommandBreaking(c)) clean += c;
      // Characters are only ever dropped, so a difference in size is enough to show that something
      // was removed.
      if (clean.size() != text.size()) {
        velk::log::warning("Removed command separators, comment marks, quotes and line breaks from the value {} of {}",
                           velk::reprText(text), key);
        text = std::move(clean);
      }
    }
    bool found = false;
    for (auto& [k, v] : out) {
      if (k == key) {
        v = text;
        found = true;
        break;
      }
    }
    if (!found) out.emplace_back(std::move(key), std::move(text));
  }
  return out;
}

std::string substituteValues(const std::string& cmd, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  out.reserve(cmd.size());
  for (size_t i = 0; i < cmd.size();) {
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& kv : values) {
      // A candidate must be strictly longer than the best so far. In "buy AAPL.bid.5" at offset 4,
      // "AAPL.bid" (8) gives way to "AAPL.bid.5" (10), whatever their order in the list. The scan
      // then resumes at offset 14, so inserted values are not searched for keys themselves.
      if (kv.first.empty() || (best && kv.first.size() <= best->first.size())) continue;
      if (cmd.compare(i, kv.first.size(), kv.first) == 0) best = &kv;
    }
    if (best) {
      out += best->second;
      i += best->first.size();
    } else {
      out += cmd[i++];
    }
  }
  return out;
}

std::set<Symbol> IfThenIntent::actuals() const {
  std::set<Symbol> out;
  for (const auto& e : extractors()) {
    const std::optional<Symbol>& s = e->actual ? e->actual : e->symbol;
    // Literals and other extractors without a symbol add nothing to the set.
    if (!s) continue;
    if (s->empty()) continue;
    out.insert(*s);
  }
  return out;
}

std::string IfThenIntent::repr() const {
  std::string syms;
  for (const auto& s : symbols) syms += (syms.empty() ? "" : ", ") + symbolRepr(s);
  std::string done;
  for (double d : completedAt) done += (done.empty() ? "" : ", ") + velk::floatRepr(d);
  return "IfThenIntent(request=" + velk::reprText(request) + ", symbols=" +
         (symbols.empty() ? std::string("frozenset()") : "frozenset({" + syms + "})") + ", trigger=" +
         (trigger ? std::string("<Trigger.") + triggerName(*trigger) + ": " +
                        std::to_string(static_cast<int>(*trigger)) + ">"
                  : std::string("None")) +
         ", conditions=" + (packed ? packed->unpack()->repr() : conditions ? conditions->repr() : "None") + ", cmd=" + velk::reprText(cmd) +
         ", createdAt=" + velk::floatRepr(createdAt) + ", checked=" + std::to_string(checked) +
         ", lastCheckedAt=" + (lastCheckedAt ? velk::floatRepr(*lastCheckedAt) : "None") +
         ", complete=" + (complete ? "True" : "False") + ", completedAt=[" + done + "])";
}

bool ConditionExecution::execute(const velk::Value&, const velk::Value&) {
  if (run >= executed) return false;
  ++checked;
  if (!canRun()) return false;
  lastRun = localNow();
  ++executed;
  throw std::logic_error("Not completed yet...");
}

}  // namespace orvalis
