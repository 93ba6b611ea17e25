// Questions at the terminal and the interactive prompt loop.
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/cli.h"
#include "velk/log.h"

namespace app {

namespace {

bool isWouldBlock(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& x) {
    return x.code().value() == EAGAIN || x.code().value() == EWOULDBLOCK;
  } catch (...) {
    return false;
  }
}

velk::Awaitable<std::optional<std::string>> askLine(DEREVerizadUvo* s, std::string prompt) {
  Q q("line", prompt);
  auto answer = co_await q.ask(s->promptOptions(), s->terminal);
  if (!answer) co_return std::nullopt;
  co_return answer->str();
}

}  // namespace

PromptOptions DEREVerizadUvo::promptOptions() {
  PromptOptions o;
  o.bottom_toolbar = [this] { return bottomToolbar(); };
  o.refresh_interval = toolbarUpdateInterval;
  for (const auto& [name, rule] : toolbarStyle) o.style += (o.style.empty() ? "" : " ") + name + ":" + rule;
  return o;
}

std::string DEREVerizadUvo::bottomToolbar() {
  ++updates;
  ++updatesReconnect;
  auto t = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  now_ = velk::DateTime{t, "US/Eastern"};
  nowpy = now_;
  return levelName() + " :: client " + std::to_string(clientId) + " :: " + std::to_string(quoteState.size()) +
         " quotes";
}

velk::Awaitable<std::optional<Answers>> DEREVerizadUvo::qask(std::vector<std::optional<Question>> terms) {
  Answers answers;
  auto options = promptOptions();
  for (const auto& term : terms) {
    if (!term) continue;
    std::string name;
    Answer got;
    if (const Q* q = std::get_if<Q>(&*term)) {
      name = q->name;
      got = co_await q->ask(options, terminal);
    } else {
      const CB& cb = std::get<CB>(*term);
      name = cb.name;
      got = co_await cb.ask(options, terminal);
    }
    if (!got) co_return std::nullopt;
    bool replaced = false;
    for (auto& [k, v] : answers)
      if (k == name) {
        v = *got;
        replaced = true;
      }
    if (!replaced) answers.emplace_back(name, *got);
  }
  co_return answers;
}

std::string DEREVerizadUvo::historyFile() const {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.mirskcli_ibkr_history." + levelName();
}

velk::Awaitable<void> DEREVerizadUvo::runall() {
  velk::log::info("Using ib_async version: {} :: {}", "korvane-tws", "(1, 0, 0)");
  co_await prepare();
  if (speak) {
    Speech greeting;
    greeting.say = "Starting Client " + std::to_string(clientId) + "!";
    co_await speak->say(greeting);
  }
  while (!exiting) {
    std::exception_ptr failure;
    try {
      co_await dorepl();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) velk::log::opt().withTrace(failure).error("Uncaught exception in repl? Restarting...");
  }
}

velk::Awaitable<void> DEREVerizadUvo::dorepl() {
  LineReader reader = readLine ? readLine : LineReader([this](std::string prompt) { return askLine(this, prompt); });
  while (true) {
    std::exception_ptr failure;
    bool ended = false;
    try {
      std::string prompt = levelName() + "> ";
      auto line = co_await reader(prompt);
      if (!line) {
        ended = true;
      } else {
        velk::log::trace("{}> {}", levelName(), *line);
        co_await buildAndRun(*line);
      }
    } catch (const PromptInterrupt&) {
      continue;
    } catch (...) {
      failure = std::current_exception();
    }
    if (ended) {
      velk::log::error("Exiting...");
      exiting = true;
      co_return;
    }
    if (!failure) continue;
    if (velk::isCancellation(failure)) std::rethrow_exception(failure);
    if (isWouldBlock(failure)) {
      velk::log::error("FINAL\n");
      continue;
    }
    velk::log::opt().withTrace(failure).error("Trying...");
  }
}

}  // namespace app
