// Questions at the terminal and the interactive prompt loop.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/session/cli.h"
#include "velk/clock.h"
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

// Redraws the prompt (and so its toolbar) every toolbarUpdateInterval
// seconds, the interval read anew each time, for as long as the prompt
// session's editor exists.
void refreshToolbar(DEREVerizadUvo* s, std::weak_ptr<LineEditor> editor) {
  auto live = editor.lock();
  if (!live) return;
  try {
    live->invalidate();
  } catch (const std::exception&) {
    // A redraw that cannot be written is dropped; the next key shows the line.
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(velk::ioContext());
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(s->toolbarUpdateInterval, 0.01))));
  timer->async_wait([s, editor, timer](boost::system::error_code ec) {
    if (!ec) refreshToolbar(s, editor);
  });
}

}  // namespace

PromptOptions DEREVerizadUvo::promptOptions() {
  PromptOptions o;
  o.bottom_toolbar = [this] { return bottomToolbar(); };
  o.refresh_interval = toolbarUpdateInterval;
  for (const auto& [name, rule] : toolbarStyle) o.style += (o.style.empty() ? "" : " ") + name + ":" + rule;
  return o;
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
  // Set-up: the history file follows the account kind known at this moment.
  LineHistory history(historyFile());
  std::shared_ptr<LineEditor> editor;
  LineReader reader = readLine;
  if (!reader) {
    history.loadInBackground(velk::ioContext().get_executor());
    editor = std::make_shared<LineEditor>(velk::ioContext().get_executor(), terminal, &history);
    editor->bottomToolbar = [this] { return bottomToolbar(); };
    refreshToolbar(this, editor);
    // Each prompt takes the toolbar style as it opens.
    reader = [this, editor](std::string prompt) {
      auto rule = toolbarStyle.find("bottom-toolbar");
      editor->toolbarStyle = rule == toolbarStyle.end() ? std::string() : rule->second;
      return editor->readLine(std::move(prompt));
    };
  }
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
    // A cancellation or a process exit request is no failure of the prompt.
    if (velk::isCancellation(failure) || isExitRequest(failure)) std::rethrow_exception(failure);
    if (isWouldBlock(failure)) {
      velk::log::error("FINAL\n");
      // The terminal drains only while the loop runs: prompting again at once
      // would spin and starve everything else.
      co_await velk::sleep(0.1);
      continue;
    }
    // Should even the report fail (a terminal that cannot take it), it is
    // tried again every second until it goes through.
    for (;;) {
      bool reported = false;
      try {
        velk::log::opt().withTrace(failure).error("Trying...");
        reported = true;
      } catch (...) {
      }
      if (reported) break;
      co_await velk::sleep(1.0);
    }
  }
}

}  // namespace app
