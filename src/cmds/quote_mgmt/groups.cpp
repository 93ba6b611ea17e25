// What the quote group commands share.
#include "cmds/quote_mgmt/groups.h"

#include "app/contracts/helpers.h"
#include "app/session/cli.h"

namespace cmds {

using velk::Value;

Value groupKey(const std::string& name) { return Value(velk::Tuple{{Value("quotes"), Value(name)}}); }

bool noGroup(const std::optional<Value>& record) { return !record || !record->truthy(); }

std::optional<std::string> newGroupNameRefusal(const std::string& name) {
  if (name.size() <= kMostGroupNameBytes) return std::nullopt;
  return "A quote group's name may hold at most " + std::to_string(kMostGroupNameBytes) + " bytes; this one has " +
         std::to_string(name.size());
}

namespace {
std::string memberText(const Value& v) { return v.kind() == Value::Kind::Text ? v.asText() : v.str(); }
}  // namespace

std::vector<std::string> memberTexts(const Value& record) {
  std::vector<std::string> out;
  switch (record.kind()) {
    case Value::Kind::Set:
      for (const auto& v : record.asSet()) out.push_back(memberText(v));
      break;
    case Value::Kind::List:
      for (const auto& v : record.asList()) out.push_back(memberText(v));
      break;
    case Value::Kind::Tuple:
      for (const auto& v : record.asTuple().items) out.push_back(memberText(v));
      break;
    case Value::Kind::Map:
      for (const auto& [k, v] : record.asMap()) out.push_back(memberText(k));
      break;
    default:
      break;
  }
  return out;
}

std::string quotedWord(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

velk::Awaitable<Classified> classifySymbols(app::DEREVerizadUvo* session, std::vector<std::string> symbols) {
  std::vector<tws::Contract> contracts;
  contracts.reserve(symbols.size());
  for (const auto& sym : symbols) contracts.push_back(app::contractForName(sym));
  std::vector<tws::Contract> qualified = co_await session->qualify(std::move(contracts), tws::Lane::Bulk);
  Classified out;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const bool ok = i < qualified.size() && qualified[i].conId != 0;
    (ok ? out.added : out.failed).push_back(symbols[i]);
  }
  co_return out;
}

namespace {
Value textList(const std::vector<std::string>& texts) {
  velk::List out;
  for (const auto& t : texts) out.emplace_back(t);
  return Value(std::move(out));
}
}  // namespace

Value classifiedValue(const Classified& c) {
  return Value(velk::Map{{"added", textList(c.added)}, {"failed", textList(c.failed)}});
}

std::vector<std::string> wordList(const Value& words) {
  std::vector<std::string> out;
  if (words.kind() == Value::Kind::List)
    for (const auto& w : words.asList()) out.push_back(w.kind() == Value::Kind::Text ? w.asText() : w.str());
  return out;
}

}  // namespace cmds
