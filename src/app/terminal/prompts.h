// Question records for the interactive session and the small terminal prompt
// layer behind them: a single choice with one-key shortcuts, check boxes, and
// free text. Without a terminal on standard input, or at end of input, every
// question answers none at once.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velk/value.h"

namespace app {

// A title shown and the value answered; a plain text answers itself.
struct Choice {
  Choice(std::string text) : title(text), value(std::move(text)) {}  // NOLINT: implicit by design
  Choice(const char* text) : Choice(std::string(text)) {}            // NOLINT
  Choice(std::string title, velk::Value value) : title(std::move(title)), value(std::move(value)) {}
  std::string title;
  velk::Value value;
};

// Settings of a free-text prompt (list prompts ignore them).
struct PromptOptions {
  std::function<std::string()> bottom_toolbar;  // redrawn below the prompt
  double refresh_interval = 0;                   // seconds between toolbar redraws; 0: drawn once
  std::string style;
};

// Where prompts read keys and draw; standard input and output by default.
struct Terminal {
  int in = 0;
  int out = 1;
};

// No answer: the input is not a terminal, ended, or the user interrupted.
using Answer = std::optional<velk::Value>;

// A single choice from a list, or free text when there are no choices.
struct Q {
  Q(std::string name = "", std::string msg = "", std::optional<std::vector<Choice>> choices = std::nullopt,
    std::string value = "");
  std::string name;
  std::string msg;
  std::optional<std::vector<Choice>> choices;
  std::string value;  // pre-filled free text

  // Builds the prompt now (a list of more than 36 choices fails here) and
  // returns its ask, which shows it when awaited.
  boost::asio::awaitable<Answer> ask(PromptOptions options = {}, Terminal term = {}) const;
};

// Any number of ticked choices (a list of their values), or free text when
// there are no choices.
struct CB {
  CB(std::string name = "", std::string msg = "", std::optional<std::vector<Choice>> choices = std::nullopt);
  std::string name;
  std::string msg;
  std::optional<std::vector<Choice>> choices;

  boost::asio::awaitable<Answer> ask(PromptOptions options = {}, Terminal term = {}) const;
};

// The shortcut key of the n-th entry of a single-choice list: "1".."9", "0",
// then "a".."z"; throws std::invalid_argument past the 36th.
char shortcutKey(size_t index);

}  // namespace app
