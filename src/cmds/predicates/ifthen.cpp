// Command: ifthen
//
// Category: Predicate Management
#include "cmds/predicates/ifthen.h"

#include "app/session/cli.h"
#include "cmds/predicates/entry_value.h"
#include "cmds/predicates/setup.h"
#include "cmds/predicates/words.h"
#include "orvalis/ifthen.h"
#include "orvalis/ifthen_lang.h"
#include "velk/clip.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/unicode.h"

namespace cmds {

namespace {

// Runs of blanks and tabs as one blank, except inside quoted texts.
std::string blanksAsOne(std::string_view text) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == quote) quote = 0;
    } else if (c == ' ' || c == '\t') {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      if (c == '\'' || c == '"') quote = c;
      out += c;
    }
  }
  return out;
}

// The trigger text of the typed argument text. The dispatcher's words have
// lost their quotes, and the condition's quotes are the trigger language's
// own ("if AAPL side is 'long'", "if 'BRK B' bid > 1"): the condition is
// taken as typed, the action after its colon as the words joined (quotes
// around an action of several commands fall away). A typed text that does
// not read as a trigger is the words joined, as every text once was.
std::string triggerText(const std::optional<std::string>& typed, const std::string& joined) {
  const std::string text = velk::pyStrip(typed.value_or(""));
  std::shared_ptr<orvalis::IfThenIntent> read;
  try {
    read = orvalis::IfThen().parse(text);
  } catch (const std::exception&) {
    return joined;
  }
  const std::string& action = read->cmd;
  if (!std::string_view(text).ends_with(action)) return joined;
  std::string actionWords;
  try {
    for (const std::string& w : velk::shellSplit(action)) actionWords += (actionWords.empty() ? "" : " ") + w;
  } catch (const std::exception&) {
    return joined;
  }
  return blanksAsOne(std::string_view(text).substr(0, text.size() - action.size())) + actionWords;
}

}  // namespace

std::vector<velk::DArg> IOpPredicateCreate::argmap() const {
  return {velk::DArg("*predicate", {.convert = [](const velk::Value& words) { return velk::Value(joinStripped(words)); },
                                    .verify = [](const velk::Value& text) { return codePoints(text.asText()) > 10; }})};
}

// The trigger is stored at once but activated only after its set-up, so it is
// never checked before its live data is wired, and it is indexed under the
// symbols the set-up resolved.
velk::Awaitable<velk::Value> IOpPredicateCreate::run() {
  const std::string predicate = triggerText(oargs, get("predicate").asText());
  velk::log::info("[{}] Configuring predicate...", velk::clipped(predicate));
  orvalis::IfThenRuntime& runtime = *session().ifthenRuntime;
  const orvalis::PredicateId pid = runtime.parse(predicate);
  std::shared_ptr<orvalis::CheckableRuntime> entry = runtime[pid];
  // The parsed form of a trader's text: cut like the text itself.
  velk::log::info("[{}] Parsed: {}", pid,
                  velk::lazyText([&] { return velk::clipped(velk::pformat(entryValue(entry))); }));
  if (!entry) throw velk::AssertionError();
  const std::vector<std::string> unresolved = co_await setUpEntry(&session(), entry);
  if (!unresolved.empty())
    co_return failure("[" + std::to_string(pid) + "] " + unresolvedText(unresolved, "predicate stored, not active"));
  runtime.activate(pid, true);
  // The id is what ifrm and iflist take.
  velk::Map answer;
  answer.set(velk::Value("id"), velk::Value(pid));
  co_return velk::Value(std::move(answer));
}

}  // namespace cmds
