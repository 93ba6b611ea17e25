// Short and full text forms of parsed trigger predicates for the tests.
#pragma once

#include <string>

#include "orvalis/ifthen.h"
#include "velk/pytext.h"

namespace orvalis::testing {

// "IF|'cmd'|SYM1,SYM2|" + the condition tree's text form: what the oracle
// prints for each reading.
inline std::string form(const IfThenIntent& i) {
  std::string syms;
  for (const auto& s : i.symbols) syms += (syms.empty() ? "" : ",") + s;
  return std::string(i.trigger ? triggerName(*i.trigger) : "None") + "|" + velk::reprText(i.cmd) + "|" + syms + "|" +
         (i.conditions ? i.conditions->repr() : "None");
}

// A compact form of a condition tree: AAPL.bid.60 for a lookup, 3.0 for a
// constant, (l GT r), (l + r), (l +% r), [a and b], for300.0(x), 'text',
// f(args), with @alias after any node.
inline std::string shortForm(const ResolvablePtr& n) {
  if (!n) return "None";
  std::string out;
  switch (n->kind) {
    case NodeKind::String: out = velk::reprText(static_cast<const DataString&>(*n).content); break;
    case NodeKind::Extractor: {
      const auto& e = static_cast<const DataExtractor&>(*n);
      auto part = [&out](const std::string& p) { out += (out.empty() ? "" : ".") + p; };
      if (e.symbol) part(*e.symbol);
      if (e.datafield) part(*e.datafield);
      if (e.timeframe) part(std::to_string(*e.timeframe));
      if (!e.value.isNone() || out.empty()) out += (out.empty() ? "" : "=") + e.value.repr();
      break;
    }
    case NodeKind::Function: {
      const auto& f = static_cast<const DataFunction&>(*n);
      out = f.datafield.value_or("") + "(";
      for (size_t k = 0; k < f.args.size(); ++k) out += (k ? "," : "") + shortForm(f.args[k]);
      out += ")";
      break;
    }
    case NodeKind::Condition: {
      const auto& c = static_cast<const DataCondition&>(*n);
      out = "(" + shortForm(c.lval) + " " + operatorName(c.condition.op) + (c.rval ? " " + shortForm(c.rval) : "") + ")";
      break;
    }
    case NodeKind::Duration: {
      const auto& d = static_cast<const DurationTrigger&>(*n);
      out = "for" + velk::floatRepr(d.duration) + "(" + shortForm(d.lval) + ")";
      break;
    }
    case NodeKind::And:
    case NodeKind::Or: {
      const auto& b = static_cast<const LogicBinding&>(*n);
      out = "[";
      for (size_t k = 0; k < b.conds.size(); ++k)
        out += (k ? (n->kind == NodeKind::And ? " and " : " or ") : "") + shortForm(b.conds[k]);
      out += "]";
      break;
    }
    default: {
      const auto& o = static_cast<const Operation&>(*n);
      const char* sign = n->kind == NodeKind::Add ? "+" : n->kind == NodeKind::Sub ? "-" : n->kind == NodeKind::Mul ? "*"
                       : n->kind == NodeKind::Div ? "/" : n->kind == NodeKind::AddPercent ? "+%" : "-%";
      out = "(" + shortForm(o.lval) + " " + sign + " " + shortForm(o.rval) + ")";
    }
  }
  if (n->kind != NodeKind::Extractor && n->alias) out += "@" + *n->alias;
  if (n->kind == NodeKind::Extractor && n->alias) out += "@" + *n->alias;
  return out;
}

inline std::string shortForm(const IfThenIntent& i) {
  std::string syms;
  for (const auto& s : i.symbols) syms += (syms.empty() ? "" : ",") + s;
  return std::string(i.trigger ? triggerName(*i.trigger) : "None") + "|" + i.cmd + "|" + syms + "|" +
         shortForm(i.conditions);
}

}  // namespace orvalis::testing
