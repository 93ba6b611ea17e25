// The status toolbar under the session's prompts: its style.
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/session/cli.h"
#include "app/terminal/text_style.h"
#include "velk/log.h"

namespace app {

namespace {

// Named toolbar colour schemes.
const std::pair<const char*, const char*> kToolbarSchemes[] = {
    {"default", "fg:default bg:default"},
    {"solar1", "fg:#002B36 bg:#839496"},
};

// The contract cache by contract id: a record that no longer reads counts
// as absent.
class CachedContracts : public ContractsById {
 public:
  explicit CachedContracts(DEREVerizadUvo& s) : s_(s) {}
  std::optional<tws::Contract> get(int64_t conId) const override {
    if (!s_.contracts || conId < INT32_MIN || conId > INT32_MAX) return std::nullopt;
    return s_.contracts->get(static_cast<int>(conId));
  }
  bool empty() const override { return !s_.conIdCache || s_.conIdCache->empty(); }

 private:
  DEREVerizadUvo& s_;
};

}  // namespace

const ContractsById& DEREVerizadUvo::contractsById() {
  if (!contractsById_) contractsById_ = std::make_unique<CachedContracts>(*this);
  return *contractsById_;
}

std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> DEREVerizadUvo::quoteStateSorted() {
  std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> entries;
  std::vector<const ITicker*> quotes;
  entries.reserve(quoteState.size());
  for (const auto& [key, ticker] : quoteState) {
    entries.emplace_back(keyText(key), ticker);
    quotes.push_back(ticker.get());
  }
  std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> sorted;
  sorted.reserve(entries.size());
  for (size_t i : quoteOrder_.order(quotes, &contractsById())) sorted.push_back(entries[i]);
  if (quotesPositionalPins <= 0) quotesPositional = sorted;
  return sorted;
}

void DEREVerizadUvo::updateToolbarStyle(const velk::Value& val) {
  if (val.kind() != velk::Value::Kind::Text)
    throw velk::ValueTypeError("TypeError", std::string("toolbar style must be text, not ") + val.typeName());
  std::string style = val.asText();
  bool scheme = false;
  for (const auto& [name, text] : kToolbarSchemes) {
    if (style == name) {
      velk::log::info("Setting toolbar style ({}): {}", name, text);
      style = text;
      scheme = true;
      break;
    }
  }
  if (!scheme) velk::log::info("Setting toolbar style: {}", style);
  auto read = parseStyleText(style);
  if (!read.style) throw std::invalid_argument(read.error);
  toolbarStyle = {{"bottom-toolbar", style}};
}

}  // namespace app
