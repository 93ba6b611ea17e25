// The line editor of the interactive prompt: on a terminal, raw-mode editing
// (cursor keys, home/end, backspace/delete, history with prefix search and
// suggestions from it, a toolbar line under the prompt); on any other input,
// plain line reading. History lives in a file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "app/terminal/prompts.h"
#include "velk/loop.h"

namespace app {

// The interrupt key at the prompt: the typed line is dropped.
struct PromptInterrupt : std::runtime_error {
  PromptInterrupt() : std::runtime_error("interrupted") {}
};

// Entered lines, oldest first. The file keeps prompt_toolkit's history
// layout (a "# time" line, then the entry's lines each after "+"), so a
// history written by that library reads back unchanged.
class LineHistory {
 public:
  explicit LineHistory(std::string path);
  ~LineHistory();
  LineHistory(const LineHistory&) = delete;
  LineHistory& operator=(const LineHistory&) = delete;

  const std::string path;

  // Reads the file now; a missing file is an empty history.
  void load();
  // Reads the file on a worker thread, so the first prompt does not wait for
  // a long history; the entries join, ahead of the lines entered meanwhile,
  // on the executor's thread.
  void loadInBackground(boost::asio::any_io_executor ex);
  bool loaded() const;

  // Keeps a line and appends it to the file; an empty line, or one equal to
  // the newest entry, is not kept.
  void append(const std::string& line);
  const std::vector<std::string>& lines() const;

  // The entries of a history file's text.
  static std::vector<std::string> parse(const std::string& text);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class LineEditor {
 public:
  // `history` may be null (no history); it must outlive the editor.
  LineEditor(boost::asio::any_io_executor ex, Terminal term, LineHistory* history);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Whether the input is a terminal (editing) or not (plain lines).
  bool isTerminal() const { return terminal_; }

  // One accepted line; none at the end of input (the end-of-input key on an
  // empty line, or the input closing). Throws PromptInterrupt on the
  // interrupt key. Without a terminal the prompt is not shown.
  velk::Awaitable<std::optional<std::string>> readLine(std::string prompt);

  // Draws the line being edited again, with a fresh toolbar; nothing while
  // no line is being read.
  void invalidate();

  // The line drawn under the prompt; none when empty.
  std::function<std::string()> bottomToolbar;
  // The style the toolbar is drawn in (a style text: "fg:#002B36 bg:#839496").
  std::string toolbarStyle;

 private:
  struct Edit;
  velk::Awaitable<bool> fill();  // more input into pending_; false at its end
  velk::Awaitable<std::optional<std::string>> readPlain();
  velk::Awaitable<std::optional<std::string>> readEdited(std::string prompt);
  void render(bool final = false);
  size_t columns() const;  // the terminal's width, 80 when it does not say
  void write(const std::string& text) const;

  Terminal term_;
  LineHistory* history_;
  bool terminal_ = false;
  bool regular_ = false;  // a regular file never blocks: read it directly
  bool ended_ = false;
  boost::asio::posix::stream_descriptor input_;
  std::string pending_;
  std::unique_ptr<Edit> edit_;  // the line being edited, while reading one
};

}  // namespace app
