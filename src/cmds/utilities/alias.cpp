// Command: alias
//
// Category: Utilities
#include "cmds/utilities/alias.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/workers.h"

namespace cmds {

velk::Map IOpAlias::aliases() {
  auto entry = [](const char* line) {
    return velk::Value(velk::Map{{velk::Value("async"), velk::Value(velk::List{velk::Value(line)})}});
  };
  // buy-spx's ":1" and ":2*" are not filled in: "fast" refuses ":1" as its
  // amount, so the alias yields [null] and sends nothing.
  return velk::Map{{velk::Value("buy-spx"), entry("fast spx c :1 0 :2*")},
                   {velk::Value("sell-spx"), entry("evict SPXW* -1 0")},
                   {velk::Value("evict"), entry("evict * -1 0")},
                   {velk::Value("clear-quotes"), entry("qremove blahblah SPXW*")}};
}

namespace {

// A line's entry and whether it was done.
struct LineOutcome {
  velk::Value entry;
  std::optional<std::string> refusal;  // why it was not done
};

velk::Value errorEntry(std::string reason) { return velk::Value(velk::Map{{velk::Value("error"), velk::Value(std::move(reason))}}); }

LineOutcome outcomeOf(velk::RunResult r, const std::string& name) {
  using S = velk::RunResult::Status;
  switch (r.status) {
    case S::Ran:
    case S::Help: {
      // A command's own error map is a refusal too.
      const velk::Value* error = r.value.kind() == velk::Value::Kind::Map ? r.value.asMap().findText("error") : nullptr;
      if (!error) return {std::move(r.value), std::nullopt};
      std::string why = error->kind() == velk::Value::Kind::Text ? error->asText() : error->str();
      return {std::move(r.value), std::move(why)};
    }
    case S::Unknown: {
      const std::string why = "Unknown command: " + velk::echoedWord(name);
      return {errorEntry(why), why};
    }
    case S::Ambiguous: {
      const std::string why = "Ambiguous command: " + velk::echoedWord(name);
      return {errorEntry(why), why};
    }
    case S::Failed:
    case S::Invalid:
    case S::NoImplementation: break;
  }
  std::string why = r.message.empty() ? "the command could not run" : std::move(r.message);
  return {errorEntry(why), why};
}

// A line runs only while the request is within its bounds; a result that
// takes the answer past its bound is dropped at once.
velk::Awaitable<LineOutcome> lineOutcome(velk::Awaitable<velk::RunResult> run, std::string name,
                                         std::shared_ptr<velk::LineBudget> budget) {
  if (!budget->stopped().empty()) co_return LineOutcome{errorEntry(budget->stopped()), budget->stopped()};
  // Nothing runs between the hand-over and the line's start: the lines it
  // runs in turn are the request's too.
  const std::shared_ptr<velk::LineBudget> share = budget->forLine();
  velk::handLineBudget(share);
  velk::RunResult r = co_await std::move(run);
  LineOutcome out = outcomeOf(std::move(r), name);
  // A line that ran lines of its own answers with their results, counted
  // as each came in: counted again, a nested answer would meet the bound
  // at half its size.
  bool counted = budget->stopped().empty();
  if (!share->ranLines()) {
    velk::Awaitable<std::optional<velk::Value>> counting = budget->countAnswer(std::move(out.entry));
    std::optional<velk::Value> kept = co_await std::move(counting);
    counted = kept.has_value();
    if (kept) out.entry = std::move(*kept);
  }
  if (!counted) out = LineOutcome{errorEntry(budget->stopped()), budget->stopped()};
  co_return out;
}

std::pair<std::string, std::string> splitLine(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t b = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > b) words.push_back(line.substr(b, i - b));
  }
  std::pair<std::string, std::string> out;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w == 0)
      out.first = words[0];
    else
      out.second += (w > 1 ? " " : "") + words[w];
  }
  return out;
}

}  // namespace

std::string LinesRun::noneDone() const {
  if (done > 0 || refused == 0) return "";
  std::string out = refused == 1 ? std::string() : "None of the " + std::to_string(refused) + " command lines was done: ";
  for (size_t i = 0; i < firstRefusals.size(); ++i) out += (i ? "; " : "") + firstRefusals[i];
  if (refused > firstRefusals.size()) out += "; and " + std::to_string(refused - firstRefusals.size()) + " more";
  return out;
}

velk::Awaitable<LinesRun> runLinesTogether(IOp* op, std::vector<std::pair<std::string, std::string>> lines) {
  constexpr size_t kShownRefusals = 3;
  // The request's one budget: this run's own when it is no line of another.
  if (!op->lineBudget) op->lineBudget = std::make_shared<velk::LineBudget>();
  const std::shared_ptr<velk::LineBudget> budget = op->lineBudget;
  if (!budget->takeLines(lines.size())) {
    LinesRun none;
    none.bounded = budget->stopped();
    co_return none;
  }
  // Made a few dozen a turn: sixteen requests of 3,100 lines arriving
  // together made all their lines in one pass of the loop, 180 ms.
  constexpr size_t kLinesMadePerTurn = 64;
  std::vector<std::string> texts;
  std::vector<velk::Awaitable<LineOutcome>> runs;
  texts.reserve(lines.size());
  runs.reserve(lines.size());
  for (auto& [name, args] : lines) {
    if (!runs.empty() && runs.size() % kLinesMadePerTurn == 0) co_await velk::yieldNow();
    texts.push_back(args.empty() ? name : name + " " + args);
    std::string shownName = name;
    runs.push_back(lineOutcome(op->runoplive(std::move(name), std::move(args)), std::move(shownName), budget));
  }
  // A line may work a while before its first wait (meta, positions): they
  // start one loop turn apart so that no run of lines holds the loop.
  auto gathering = velk::gatherInTurn(std::move(runs));
  std::vector<LineOutcome> outcomes = co_await std::move(gathering);
  LinesRun out;
  out.results.reserve(outcomes.size());
  for (size_t i = 0; i < outcomes.size(); ++i) {
    LineOutcome& o = outcomes[i];
    if (o.refusal) {
      ++out.refused;
      if (out.firstRefusals.size() < kShownRefusals) out.firstRefusals.push_back(velk::echoedWord(texts[i]) + ": " + *o.refusal);
    } else {
      ++out.done;
    }
    out.results.push_back(std::move(o.entry));
  }
  out.bounded = budget->stopped();
  co_return out;
}

velk::Awaitable<velk::Value> IOpAlias::run() {
  const velk::Map table = aliases();
  const std::string cmd = get("cmd").asText();
  if (cmd.empty())
    co_return velk::Value(velk::Map{{velk::Value("aliases"), velk::Value(table)}, {velk::Value("action"), velk::Value("list")}});

  const velk::Value* entry = nullptr;
  for (const auto& [k, v] : table)
    if (k.asText() == cmd) entry = &v;
  if (!entry) {
    velk::List names;
    for (const auto& [k, v] : table) names.push_back(k);
    std::sort(names.begin(), names.end(), [](const velk::Value& a, const velk::Value& b) { return a.asText() < b.asText(); });
    velk::log::error("[alias {}] Not found?", cmd);
    velk::log::error("Available aliases: {}", velk::Value(names));
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value("Alias '" + velk::echoedWord(cmd) + "' not found")},
                                    {velk::Value("available_aliases"), velk::Value(std::move(names))},
                                    {velk::Value("action"), velk::Value("error")}});
  }

  velk::log::info("[alias {}] Running: {}", cmd, *entry);
  const velk::List& commands = entry->asMap().at(velk::Value("async")).asList();
  std::vector<std::pair<std::string, std::string>> lines;
  for (const velk::Value& line : commands) lines.push_back(splitLine(line.asText()));
  LinesRun ran = co_await runLinesTogether(this, std::move(lines));
  if (!ran.bounded.empty()) {
    velk::releaseOffLoop(std::move(ran.results));
    co_return refuse("[alias {}] {}", cmd, ran.bounded);
  }
  // No line done: the alias did nothing of what it stands for.
  const std::string none = ran.noneDone();
  velk::Value answer(velk::Map{{velk::Value("alias"), velk::Value(cmd)},
                               {velk::Value("commands"), velk::Value(commands)},
                               {velk::Value("results"), velk::Value(std::move(ran.results))},
                               {velk::Value("action"), velk::Value("execute")}});
  if (!none.empty()) (void)refuse("[alias {}] {}", cmd, none);
  co_return answer;
}

}  // namespace cmds
