// The command base class IOp and the registration step `command`: every
// command is an IOp subclass with explicit metadata (class name, module path,
// help text); `command<T>(names[, category])` turns it into a catalogue entry.
//
// The road from a command to the session: the state a command is built with
// is the session's SessionState (cmds/session_state.h), and `session()` is
// the app::DEREVerizadUvo behind it. A command reads and calls the session
// directly: its quote state, caches, order manager, languages, and its broker
// client `session().ib` (a tws::IB). rid (cmds/connection/rid.cpp) shows it:
//
//   tws::IB& ib = *session().ib;
//   const int cliReqId = ib.client.reqIdSeq();
//   ib.client.reqIds(0);
//
// CommandState is what the framework itself needs of a state (the
// dispatcher for runoplive, the store, background tasks); commands do not
// widen it. Tests run commands against a real session on the in-process
// fake gateway (tests/support/session_fixture.h).
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/state.h"
#include "velk/bgtask.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace app {
class DEREVerizadUvo;
}

namespace cmds {

// A command class as the catalogue holds it.
struct CommandClass {
  std::string className;           // "IOpRID"
  std::string module;              // "korvane.cmds.connection.rid"
  std::vector<std::string> names;  // main name first, then aliases
  std::string category;            // "Connection"
  velk::OpTypePtr type;            // makes command objects; carries the help text
  std::string source;              // the defining header as compiled (its __FILE__), "" when not given
};

class IOp : public velk::Op {
 public:
  // Refuses a missing state, or one that is no CommandState, with AssertionError.
  IOp(velk::OpState* state, std::optional<std::string> oargs);

  // The session the command runs against (include "app/session/cli.h" to
  // use it). AssertionError when the state is a framework double and not a
  // session.
  app::DEREVerizadUvo& session() const;
  // What the command framework reaches through the state.
  CommandState& commandState() const { return *commandState_; }
  velk::DiskCache* cache = nullptr;  // the session's multipurpose store

  // Runs another command by name (exact, alias or unique prefix) with the
  // session's opstate; returned unawaited.
  velk::Awaitable<velk::RunResult> runoplive(std::string cmd, std::string args = "");
  std::shared_ptr<velk::BGTask> task_create(std::string name, velk::BGWork coroutine, velk::BGTaskInit init = {});

  // Ends a run that could not do what it was asked (nothing matched the id
  // named, the thing named does not exist, the request was refused): logs
  // the reason (a str.format text with its values) at ERROR, or at `level`,
  // as the command's own line, and gives None, the result such a run
  // returns. The run answers as Failed with that reason: a command that ran
  // it sees None as before; over HTTP it is a COMMAND_ERROR.
  //   if (!found) co_return refuse("[{}] No order matches", id);
  template <class... A>
  velk::Value refuse(velk::log::Where w, const A&... a) {
    return refuseAt("ERROR", w, a...);
  }
  template <class... A>
  velk::Value refuseAt(std::string_view level, velk::log::Where w, const A&... a) {
    const std::array<velk::Value, sizeof...(A)> args{velk::log::detail::toValue(a)...};
    std::string reason = sizeof...(A) ? velk::pyFormat(w.text, args) : std::string(w.text);
    velk::log::emit(level, reason, w.loc, {});
    return fail(std::move(reason));
  }
  // For a command whose answer comes from the broker: whether the broker
  // session is down, in which case the run is refused with
  // kBrokerNotConnected.
  //   if (brokerDown()) co_return velk::Value();
  bool brokerDown(velk::log::Location loc = velk::log::Location::current());

 private:
  CommandState* commandState_ = nullptr;
  app::DEREVerizadUvo* session_ = nullptr;  // none under a framework double
};

// The reason a command that needs the broker gives while it is not connected.
inline constexpr std::string_view kBrokerNotConnected = "Not connected to the broker (TWS / IB Gateway)";

// When `failure` is input a command could not read (an InputError, an order,
// trigger or calculator text its language does not parse, a trigger file its
// reader refuses), what to tell the trader: what was wrong and where; none
// for any other failure.
std::optional<std::string> unreadableInput(std::exception_ptr failure);

// What registration needs of a command class.
struct CommandSpec {
  std::string className;
  std::string module;
  std::string help;
  std::function<std::unique_ptr<velk::Op>(velk::OpState*, std::optional<std::string>)> make;
  std::string source;  // kSource when the class has one
};

// The registration step: with no category, the category is the CATEGORY of
// the module's category package (the first three components of its path).
// Raises velk::ValueError with the registration messages.
CommandClass registerCommand(CommandSpec spec, std::vector<std::string> names,
                             std::optional<std::string> category = std::nullopt);

// The CATEGORY of a category package, none when the package defines none;
// ValueError-free: nullptr when no such package exists.
struct CategoryPackage {
  std::string path;                     // "korvane.cmds.connection"
  std::optional<std::string> category;  // "Connection"
  std::string doc;                      // "Connection commands."
};
const CategoryPackage* findPackage(std::string_view path);
const std::vector<CategoryPackage>& categoryPackages();

// Each command class T provides:
//   static constexpr std::string_view kClassName, kModule, kHelp;
//   T(velk::OpState*, std::optional<std::string>)
// and may provide the file that defines it, for the registry views:
//   static constexpr std::string_view kSource = __FILE__;
template <class T>
CommandClass command(std::vector<std::string> names, std::optional<std::string> category = std::nullopt) {
  CommandSpec spec{std::string(T::kClassName), std::string(T::kModule), std::string(T::kHelp),
                   [](velk::OpState* s, std::optional<std::string> a) -> std::unique_ptr<velk::Op> {
                     return std::make_unique<T>(s, std::move(a));
                   }};
  if constexpr (requires { T::kSource; }) spec.source = std::string(T::kSource);
  return registerCommand(std::move(spec), std::move(names), std::move(category));
}

// A single text stands for the list holding that one text.
template <class T>
CommandClass command(const char* name, std::optional<std::string> category = std::nullopt) {
  return command<T>(std::vector<std::string>{name}, std::move(category));
}

}  // namespace cmds
