// Command: expand
//
// Category: Utilities
#include "cmds/utilities/expand.h"

#include <stdexcept>

#include "cmds/utilities/alias.h"
#include "velk/clip.h"
#include "velk/expand.h"
#include "velk/log.h"
#include "velk/workers.h"

namespace cmds {

std::vector<std::pair<std::string, std::string>> expandedCommands(const std::vector<std::string>& words) {
  if (words.empty())
    throw std::out_of_range("expand needs a command line to expand, e.g. `expand quote {AAPL,MSFT}`");
  std::vector<std::vector<std::string>> assemble;
  assemble.reserve(words.size());
  size_t total = 1;
  for (const std::string& w : words) {
    assemble.push_back(velk::expand_string_curly_braces(w));
    // The product is checked before anything runs: every line may place an order.
    total *= assemble.back().size();
    if (total > velk::kExpandLimit)
      throw velk::ExpandError("the words expand to more than the limit of " + std::to_string(velk::kExpandLimit) +
                              " command lines");
  }
  // The lines' size (a space after each word) is refused past the limit
  // before one line is built.
  if (velk::productTextSize(assemble, total, 1) > velk::kExpandTextLimit)
    throw velk::ExpandError("the words expand to more than the limit of " + std::to_string(velk::kExpandTextLimit) +
                            " characters");
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(total);
  std::vector<size_t> at(assemble.size(), 0);
  if (total == 0) return out;
  while (true) {
    std::pair<std::string, std::string> line{assemble[0][at[0]], ""};
    for (size_t w = 1; w < assemble.size(); ++w) line.second += (w > 1 ? " " : "") + assemble[w][at[w]];
    out.push_back(std::move(line));
    size_t w = assemble.size();
    while (w > 0) {
      --w;
      if (++at[w] < assemble[w].size()) break;
      at[w] = 0;
      if (w == 0) return out;
    }
  }
}

velk::Awaitable<velk::Value> IOpExpand::run() {
  std::vector<std::string> parts;
  for (const velk::Value& v : get("parts").asList()) parts.push_back(v.asText());
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? " " : "") + parts[i];
  velk::log::info("Expanding request into commands: {}", velk::clipped(joined));

  std::vector<std::pair<std::string, std::string>> cmds = expandedCommands(parts);
  // The first lines name the run; the lines each log their own start.
  velk::List shown;
  size_t shownBytes = 0;
  for (const auto& [name, args] : cmds) {
    if (shownBytes > velk::kLogTextBytes) {
      shown.emplace_back("... (" + std::to_string(cmds.size() - shown.size()) + " more lines)");
      break;
    }
    shown.emplace_back(name + " " + args);
    shownBytes += name.size() + args.size() + 4;
  }
  velk::log::info("Running commands ({}): {}", static_cast<int64_t>(cmds.size()), velk::Value(std::move(shown)));

  std::exception_ptr failure;
  LinesRun ran;
  try {
    ran = co_await runLinesTogether(this, std::move(cmds));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failed line is raised, not swallowed: the caller must not read
    // success while other lines may have placed orders.
    if (!velk::isCancellation(failure))
      velk::log::opt().withTrace(failure).error("Exception in multi-command execution?");
    std::rethrow_exception(failure);
  }
  // Past the request's bounds the lines not yet started were not run, and
  // what the others gave is no answer to the whole.
  if (!ran.bounded.empty()) {
    velk::releaseOffLoop(std::move(ran.results));
    co_return refuse("[expand] {}", ran.bounded);
  }
  // Not one line done: the run did nothing of what was asked.
  if (const std::string none = ran.noneDone(); !none.empty()) (void)refuse("[expand] {}", none);
  co_return velk::Value(std::move(ran.results));
}

}  // namespace cmds
