// The command-line runner: one line of commands, split on ";", with runs of
// parts ending in "&" gathered into groups that run side by side.
#include <exception>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "app/session/cli.h"
#include "app/terminal/cmdsplit.h"
#include "app/session/failure.h"
#include "velk/log.h"
#include "velk/timer.h"

namespace app {

namespace {

// Turns a line of commands into runnables and runs them one after the other, where a runnable is a
// single command or a group run side by side. Both kinds end in the dispatcher's runop with the
// session's shared opstate. An ordinary failure of a command is logged and the line goes on, while
// a cancellation or an exit request is rethrown through the layers and ends the line. A line of
// just one foreground command can also be run for its value, which is how a claimed command
// reports back to whoever waits for it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Text of blanks only comes back empty, which the callers take as no command at all.
std::string trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The callers put at most one element in `rest`, the whole text after the first space, so "buy
// AAPL 100" passes "AAPL 100" in one piece. A bare command passes nullopt rather than empty text.
std::optional<std::string> argumentText(const std::vector<std::string>& rest) {
  if (rest.empty()) return std::nullopt;
  return rest.front();
}

// ['buy', 'AAPL 100']
std::string listForm(const std::string& cmd, const std::vector<std::string>& rest) {
  velk::List items{velk::Value(cmd)};
  for (const auto& r : rest) items.emplace_back(r);
  return velk::Value(items).repr();
}

}  // namespace

// Keeps the order of the line: neighbouring "&" parts share one runnable, and a part without "&"
// ends the group. "a &; b &; c" gives two runnables, the group of a and b, then c.
std::vector<Runnable> DEREVerizadUvo::buildRunnablesFromCommandRequest(const std::string& text1) {
  std::vector<Runnable> runnables;
  std::vector<GroupEntry> collective;
  auto ccmds = split_commands(text1);

  auto closeGroup = [&] {
    if (collective.empty()) return;
    std::string desc = "runCollective(";
    for (size_t i = 0; i < collective.size(); ++i) desc += (i ? "; " : "") + std::get<2>(collective[i]);
    desc += ")";
    // The runnable is called later, after `collective` has been cleared, so it needs its own copy
    // of the entries. It also holds `this` and must not outlive the session object.
    auto group = collective;
    runnables.push_back({desc, [this, group] { return runCollective(group); }});
    collective.clear();
  };

  for (const auto& raw : ccmds) {
    std::string ccmd = trimmed(raw);
    if (ccmd.empty()) continue;
    // The command name is put in front before the cut at the first space; otherwise "(1 + 2)"
    // would be looked up as a command named "(1".
    if (ccmd.front() == '(')
      ccmd = "math " + ccmd;
    else if (ccmd.rfind("if ", 0) == 0 || ccmd.rfind("while ", 0) == 0)
      ccmd = "ifthen " + ccmd;

    bool background = ccmd.back() == '&';
    if (background) {
      ccmd.pop_back();
      while (!ccmd.empty() && isBlank(ccmd.back())) ccmd.pop_back();
    }

    std::string cmd = ccmd;
    std::vector<std::string> rest;
    if (auto blank = ccmd.find(' '); blank != std::string::npos) {
      cmd = ccmd.substr(0, blank);
      rest.push_back(ccmd.substr(blank + 1));
    }

    if (background) {
      collective.emplace_back(cmd, rest, ccmd);
      // The group is not in the list yet, so the current size is the index it will get. A
      // sequential part is logged after its push, hence the minus one there.
      velk::log::info("[{} :: concurrent] Added command to run group {}", ccmd, runnables.size());
      continue;
    }
    // The group gathered so far must enter the list first, or this command would run ahead of
    // parts written before it.
    closeGroup();
    runnables.push_back({"runSingleCommand(" + listForm(cmd, rest) + ")",
                         [this, cmd, rest] { return runSingleCommand(cmd, rest); }});
    if (ccmds.size() > 1)
      velk::log::info("[{} :: sequential] Added command to run group {}", ccmd, runnables.size() - 1);
  }
  // A line that ends in "&" parts has no later command to close their group.
  closeGroup();
  return runnables;
}

velk::Awaitable<void> DEREVerizadUvo::buildAndRun(std::string text1) {
  auto runnables = buildRunnablesFromCommandRequest(text1);
  if (runnables.empty()) co_return;
  if (runnables.size() == 1) {
    // No timer or catch is needed for a lone runnable: the command or group below times itself and
    // logs its own ordinary failures.
    co_await runnables.front().run();
    co_return;
  }
  velk::Timer timer("All commands");
  auto block = timer.enter();
  for (auto& r : runnables) {
    // C++ allows no co_await inside a catch handler, so the exception is kept and dealt with after
    // it.
    std::exception_ptr failure;
    try {
      co_await r.run();
    } catch (...) {
      failure = std::current_exception();
    }
    // A part may catch the cancellation of its line and end normally (depth
    // returns the snapshots it took): the line is cancelled all the same.
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (!failure && state.cancelled() != boost::asio::cancellation_type::none) {
      velk::log::warning("[{}] Line cancelled; the rest of it does not run.", r.description);
      // The error a cancelled Asio operation raises, so callers see a cancelled line the same way
      // whether or not the part swallowed it.
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    if (!failure) continue;
    velk::log::opt().withTrace(failure).error("[{}] Runnable failed?", r.description);
    // A cancelled line stops here: the parts after it (the next order of
    // "buy A ...; buy B ...") must not run.
    if (velk::isCancellation(failure) || isExitRequest(failure)) std::rethrow_exception(failure);
  }
}

velk::Awaitable<void> DEREVerizadUvo::runSingleCommand(std::string cmd, std::vector<std::string> rest) {
  velk::Awaitable<velk::Value> work = runSingleCommandAnswer(std::move(cmd), std::move(rest));
  velk::Value answer = co_await std::move(work);
  (void)answer;
}

// Only a line with exactly one non-blank part and no closing "&" yields its command's value;
// "positions; ;" still counts as one. Other lines take the normal runner and yield an empty value.
velk::Awaitable<velk::Value> DEREVerizadUvo::runLineForAnswer(std::string text1) {
  std::string line;
  size_t named = 0;
  for (const auto& p : split_commands(text1))
    if (std::string part = trimmed(p); !part.empty()) {
      line = part;
      ++named;
    }
  // The count is tested first, so `line` is known to be non-empty when back() is called.
  if (named != 1 || line.back() == '&') {
    co_await buildAndRun(std::move(text1));
    co_return velk::Value();
  }
  // Must match the rewriting in buildRunnablesFromCommandRequest, or the same text would reach
  // another command depending on the path it takes.
  if (line.front() == '(')
    line = "math " + line;
  else if (line.rfind("if ", 0) == 0 || line.rfind("while ", 0) == 0)
    line = "ifthen " + line;
  std::string cmd = line;
  std::vector<std::string> rest;
  if (auto blank = line.find(' '); blank != std::string::npos) {
    cmd = line.substr(0, blank);
    rest.push_back(line.substr(blank + 1));
  }
  velk::Awaitable<velk::Value> work = runSingleCommandAnswer(std::move(cmd), std::move(rest));
  velk::Value answer = co_await std::move(work);
  co_return answer;
}

velk::Awaitable<void> DEREVerizadUvo::runClaimedCommand(std::string text1, TriggerClaim claim) {
  // Whoever waits hears of the run however it ends, so it is never left
  // waiting. A run that never answered (cancelled, or failed past the
  // runner) may have placed an order all the same: that is said as such,
  // never as a purchase that placed nothing.
  struct Tell {
    // Refers to the coroutine's own parameter, which lives in the frame and is destroyed after
    // this local.
    TriggerClaim& claim;
    std::optional<velk::Value> answer;
    // Runs on return, on an exception and when the suspended coroutine is destroyed, so one of the
    // two callbacks is due in each case. They are called from a destructor and so must not throw.
    ~Tell() {
      if (answer) {
        if (claim.answered) claim.answered(std::move(*answer));
      } else if (claim.gone) {
        claim.gone("fired, but its purchase was cut short before it answered (any order it placed stays with the broker)");
      }
    }
  } tell{claim, std::nullopt};
  velk::Awaitable<velk::Value> work = runLineForAnswer(std::move(text1));
  velk::Value answer = co_await std::move(work);
  // Reached after an ordinary command failure too, since that is logged below and answered with an
  // empty value; `gone` is left for runs that ended by an exception or were destroyed.
  tell.answer = std::move(answer);
}

velk::Awaitable<velk::Value> DEREVerizadUvo::runSingleCommandAnswer(std::string cmd, std::vector<std::string> rest) {
  velk::Timer timer(cmd);
  auto block = timer.enter();
  std::exception_ptr failure;
  velk::Value answer;
  try {
    auto result = co_await dispatch->runop(cmd, argumentText(rest), opstate);
    answer = result.value;
    // The dispatcher prints its listing to standard output only, which the
    // daemon discards: a line that names no command must reach the log.
    if (result.status == velk::RunResult::Status::Unknown)
      velk::log::error("[{}] No command matches: {}", listForm(cmd, rest), cmd);
    else if (result.status == velk::RunResult::Status::Ambiguous)
      velk::log::error("[{}] Command name is ambiguous: {}", listForm(cmd, rest), cmd);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return answer;
  // Cancellation and exit are control flow, not command errors, so they pass on before anything is
  // logged here.
  if (velk::isCancellation(failure) || isExitRequest(failure)) std::rethrow_exception(failure);

  std::string what = failureText(failure);
  // Guesses a parse error from words in the message. Only the wording of the log line depends on
  // it.
  bool parse = what.find("token") != std::string::npos || what.find("terminal") != std::string::npos;
  std::string format = parse ? "[{}] Error parsing your input: {}" : "[{}] Error with command: {}";
  // Any non-empty value turns the full trace on, whatever its text.
  auto big = localvars.find("bigerror");
  if (big != localvars.end() && !big->second.empty()) {
    velk::log::opt().withTrace(failure).error(format, listForm(cmd, rest), what);
  } else {
    velk::log::warning("Using small exception printer. 'set bigerror yes' to enable full stack trace messages.");
    velk::log::error(format, listForm(cmd, rest), what);
  }
  // To the caller a failed command ends normally, which lets the next part of the line run.
  co_return velk::Value();
}

velk::Awaitable<void> DEREVerizadUvo::runCollective(std::vector<GroupEntry> concurrentCmds) {
  std::string cmds;
  for (size_t i = 0; i < concurrentCmds.size(); ++i) cmds += (i ? "; " : "") + std::get<2>(concurrentCmds[i]);
  velk::Timer timer(cmds);
  auto block = timer.enter();
  std::vector<velk::Awaitable<velk::RunResult>> parts;
  for (const auto& [cmd, rest, ccmd] : concurrentCmds) parts.push_back(dispatch->runop(cmd, argumentText(rest), opstate));
  std::exception_ptr failure;
  try {
    // The results of a group are dropped, which is why a line ending in "&" has no answer to give.
    auto results = co_await velk::gather(std::move(parts));
    (void)results;
  } catch (...) {
    failure = std::current_exception();
  }
  // Past this point an ordinary failure is only logged, and the line goes on with its next
  // runnable.
  if (!failure) co_return;
  velk::log::opt().withTrace(failure).error("[{}] Collective command running failed?", cmds);
  // A cancelled group ends its line as well.
  if (velk::isCancellation(failure) || isExitRequest(failure)) std::rethrow_exception(failure);
}

}  // namespace app
