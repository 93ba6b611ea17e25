// Command: alert
//
// Category: Utilities
#include "cmds/utilities/alert.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pytext.h"
#include "velk/unicode.h"

namespace cmds {

namespace {

velk::Value upperWord(const velk::Value& word) { return velk::Value(velk::pyUpper(word.asText())); }
velk::Value lowerWord(const velk::Value& word) { return velk::Value(velk::pyLower(word.asText())); }
velk::Value lowerWords(const velk::Value& words) {
  velk::List out;
  for (const velk::Value& w : words.asList()) out.push_back(lowerWord(w));
  return velk::Value(std::move(out));
}

const char* pyBool(bool b) { return b ? "True" : "False"; }

std::string levelText(const app::LevelLevels& l) {
  return "LevelLevels(levelType=" + velk::reprText(l.levelType) + ", lookback=" + std::to_string(l.lookback) +
         ", lookbackName=" + velk::reprText(l.lookbackName) + ", level=" + velk::floatRepr(l.level) + ")";
}

// A level set inside a value: printed by its text wherever the value goes.
velk::Value levelSetValue(const app::LevelBreacher& set) {
  velk::Object o;
  o.ptr = std::make_shared<app::LevelBreacher>(set);
  o.type = &typeid(app::LevelBreacher);
  o.repr = [](const void* p) { return levelSetText(*static_cast<const app::LevelBreacher*>(p)); };
  return velk::Value(std::move(o));
}

velk::Value levelsValue(const std::vector<std::pair<int64_t, app::LevelBreacher>>& levels) {
  velk::Map m;
  for (const auto& [duration, set] : levels) m.set(velk::Value(duration), levelSetValue(set));
  return velk::Value(std::move(m));
}

// The level sets shown, as the command's answer: {"symbol", "levels": one
// record per set with its fields}.
velk::Value shownValue(const std::string& symbol, const std::vector<std::pair<int64_t, app::LevelBreacher>>& levels) {
  velk::List sets;
  for (const auto& [duration, set] : levels) {
    velk::List each;
    for (const auto& l : set.levels)
      each.push_back(velk::Value(velk::Map{{velk::Value("levelType"), velk::Value(l.levelType)},
                                           {velk::Value("lookback"), velk::Value(int64_t(l.lookback))},
                                           {velk::Value("lookbackName"), velk::Value(l.lookbackName)},
                                           {velk::Value("level"), velk::Value(l.level)}}));
    sets.push_back(velk::Value(velk::Map{{velk::Value("duration"), velk::Value(duration)},
                                         {velk::Value("durationName"), velk::Value(set.durationName)},
                                         {velk::Value("enabled"), velk::Value(set.enabled)},
                                         {velk::Value("levels"), velk::Value(std::move(each))}}));
  }
  velk::Map answer;
  answer.set(velk::Value("symbol"), velk::Value(symbol));
  answer.set(velk::Value("levels"), velk::Value(std::move(sets)));
  return velk::Value(std::move(answer));
}

bool disables(const std::string& word) {
  return word == "off" || word == "disable" || word == "0" || word == "no" || word == "false";
}

void setEnabled(app::LevelBreacher& set, bool on) {
  set.enabled = on;
  velk::log::info("Now enabled={} for {}", pyBool(on), levelSetText(set));
}

}  // namespace

std::string levelSetText(const app::LevelBreacher& set) {
  std::string levels;
  for (const auto& l : set.levels) levels += (levels.empty() ? "" : ", ") + levelText(l);
  return "LevelBreacher(duration=" + std::to_string(set.duration) + ", levels=[" + levels +
         "], durationName=" + velk::reprText(set.durationName) + ", enabled=" + pyBool(set.enabled) + ")";
}

std::vector<velk::DArg> IOpAlert::argmap() const {
  return {
      velk::DArg("symbol", {.convert = upperWord}),
      velk::DArg("setup", {.convert = lowerWord, .desc = "How to configure 'data' field for symbol"}),
      velk::DArg("*data", {.convert = lowerWords, .desc = "Which field of data to edit alert settings for"}),
  };
}

// Switches the level-breach sets of one live quote (all of them, or the bar
// lengths named) or logs them. With no data word the bar sets are meant, as
// in "alert SPY on". Every switch of one run happens without a wait between.
velk::Awaitable<velk::Value> IOpAlert::run() {
  app::DEREVerizadUvo& s = session();
  const std::string builder = get("setup").asText();
  std::vector<std::string> data;
  for (const velk::Value& w : get("data").asList()) data.push_back(w.asText());

  const app::QuoteRef found = co_await s.positionalQuoteRepopulate(get("symbol").asText());
  if (!found.first || found.first->empty() || !found.second) {
    co_return refuse("Symbol not found? Can't update alert state!");
  }
  const std::string symbol = *found.first;
  velk::log::info("[{}] Updating alert settings...", symbol);
  const bool on = !disables(builder);
  const bool show = builder == "show";

  const app::LookupKey* key = app::lookupKey(*found.second);
  auto quote = key ? s.quoteState.find(*key) : s.quoteState.end();
  if (quote == s.quoteState.end() || !quote->second)
    throw velk::KeyError(velk::reprText(key ? app::keyText(*key) : symbol));
  app::ITicker& q = *quote->second;

  const std::string field = data.empty() ? "bar" : data.front();
  if (field != "bar") co_return velk::Value();
  if (show) {
    velk::log::info("{}", velk::pformat(levelsValue(q.levels)));
    co_return shownValue(symbol, q.levels);
  }
  if (data.size() <= 1) {
    for (auto& [duration, set] : q.levels) setEnabled(set, on);
    co_return velk::Value();
  }
  for (size_t i = 1; i < data.size(); ++i) {
    const std::optional<int64_t> duration = readWholeNumber(data[i]);
    if (!duration) throw velk::InputError("invalid literal for int() with base 10: " + velk::reprText(data[i]));
    for (auto& [d, set] : q.levels)
      if (d == *duration) setEnabled(set, on);
  }
  co_return velk::Value();
}

}  // namespace cmds
