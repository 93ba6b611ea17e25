// Command: alias
//
// Category: Utilities
#include "cmds/utilities/alias.h"

#include <algorithm>
#include <cctype>

#include "velk/log.h"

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

velk::Awaitable<velk::Value> valueOf(velk::Awaitable<velk::RunResult> run) {
  velk::RunResult r = co_await std::move(run);
  co_return r.ran() ? std::move(r.value) : velk::Value();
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

velk::Awaitable<velk::List> runLinesTogether(IOp* op, std::vector<std::pair<std::string, std::string>> lines) {
  std::vector<velk::Awaitable<velk::Value>> runs;
  runs.reserve(lines.size());
  for (auto& [name, args] : lines) runs.push_back(valueOf(op->runoplive(std::move(name), std::move(args))));
  std::vector<velk::Value> results = co_await velk::gather(std::move(runs));
  co_return velk::List(std::make_move_iterator(results.begin()), std::make_move_iterator(results.end()));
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
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value("Alias '" + cmd + "' not found")},
                                    {velk::Value("available_aliases"), velk::Value(std::move(names))},
                                    {velk::Value("action"), velk::Value("error")}});
  }

  velk::log::info("[alias {}] Running: {}", cmd, *entry);
  const velk::List& commands = entry->asMap().at(velk::Value("async")).asList();
  std::vector<std::pair<std::string, std::string>> lines;
  for (const velk::Value& line : commands) lines.push_back(splitLine(line.asText()));
  velk::List results = co_await runLinesTogether(this, std::move(lines));
  co_return velk::Value(velk::Map{{velk::Value("alias"), velk::Value(cmd)},
                                  {velk::Value("commands"), velk::Value(commands)},
                                  {velk::Value("results"), velk::Value(std::move(results))},
                                  {velk::Value("action"), velk::Value("execute")}});
}

}  // namespace cmds
