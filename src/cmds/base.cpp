// The command base and the registration step.
#include "cmds/base.h"

#include "app/session/cli.h"
#include "cmds/session_state.h"
#include "orvalis/buylang.h"
#include "orvalis/calc.h"
#include "orvalis/ifthen_dsl.h"
#include "orvalis/ifthen_yaml.h"
#include "orvalis/orderlang.h"
#include "orvalis/parse_error.h"
#include "velk/diskcache.h"
#include "velk/expand.h"
#include "velk/jinja.h"

namespace cmds {

IOp::IOp(velk::OpState* state_, std::optional<std::string> oargs_) : velk::Op(state_, std::move(oargs_)) {
  commandState_ = dynamic_cast<CommandState*>(state_);
  if (!commandState_) throw velk::AssertionError();
  if (auto* s = dynamic_cast<SessionState*>(commandState_)) session_ = &s->session();
  cache = &commandState_->cache();
}

app::DEREVerizadUvo& IOp::session() const {
  if (!session_) throw velk::AssertionError("command runs without a session");
  return *session_;
}

velk::Awaitable<velk::RunResult> IOp::runoplive(std::string cmd, std::string args) {
  return commandState_->dispatch().runop(std::move(cmd), std::move(args), commandState_->opstate());
}

std::shared_ptr<velk::BGTask> IOp::task_create(std::string name, velk::BGWork coroutine, velk::BGTaskInit init) {
  return commandState_->task_create(std::move(name), std::move(coroutine), std::move(init));
}

bool IOp::brokerDown(velk::log::Location loc) {
  if (!session_ || (session_->ib && session_->ib->isConnected())) return false;
  velk::log::opt(loc).error(std::string(kBrokerNotConnected));
  fail(std::string(kBrokerNotConnected));
  return true;
}

namespace {

// A parser's error as a trader reads it: where the text stopped making sense
// (the parser's line and column), what stood there and what could have.
std::string parseErrorText(const orvalis::ParseError& e) {
  // A refusal of the text as a whole (nested too deeply, too many readings,
  // too long) stands at no token: its own text says what was wrong.
  if (e.kind == orvalis::ParseError::Kind::UnexpectedCharacters && e.tokenText.empty()) return e.what();
  const std::string where =
      e.line > 1 ? "line " + std::to_string(e.line) + ", column " + std::to_string(e.column)
                 : "column " + std::to_string(e.column);
  std::string text;
  switch (e.kind) {
    case orvalis::ParseError::Kind::UnexpectedEnd:
      text = "The text ends too early, at " + where;
      break;
    case orvalis::ParseError::Kind::UnexpectedCharacters:
      text = "Cannot read " + velk::reprText(e.tokenText) + " at " + where;
      break;
    case orvalis::ParseError::Kind::UnexpectedToken:
      text = e.token == "$END" ? "The text ends too early, at " + where
                               : "Unexpected " + velk::reprText(e.tokenText) + " at " + where;
      break;
  }
  std::vector<std::string> expected;
  for (const auto& name : e.expected)
    if (name != "$END") expected.push_back(name);
  if (!expected.empty()) {
    text += "; expected one of: ";
    for (size_t i = 0; i < expected.size(); ++i) text += (i ? ", " : "") + expected[i];
  } else if (e.expected.size() == 1) {
    text += "; expected the end of the text";
  }
  return text;
}

}  // namespace

std::optional<std::string> unreadableInput(std::exception_ptr failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const orvalis::ParseError& e) {
    return parseErrorText(e);
  } catch (const velk::InputError& e) {
    return std::string(e.what());
  } catch (const orvalis::RuleError& e) {
    return std::string(e.what());
  } catch (const orvalis::OrderSymbolError& e) {
    return std::string(e.what());
  } catch (const orvalis::CalcSyntaxError& e) {
    return std::string(e.what());
  } catch (const orvalis::DSLValidationError& e) {
    return std::string(e.what());
  } catch (const velk::jinja::SyntaxError& e) {
    return std::string(e.what());  // a template text its language does not parse
  } catch (const orvalis::TriggerFileError& e) {
    return std::string(e.what());  // a trigger file its reader refuses: the trader's file to mend
  } catch (const velk::ExpandError& e) {
    return std::string(e.what());
  } catch (...) {
  }
  return std::nullopt;
}

namespace {

std::vector<std::string> splitDots(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    parts.emplace_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

// Every module of the command package that a command's path can lead to: the
// ten category packages, and the package's own modules, which define no
// CATEGORY.
const std::vector<CategoryPackage>& categoryPackages() {
  static const std::vector<CategoryPackage> packages = {
      {"korvane.cmds.connection", "Connection", "Connection commands."},
      {"korvane.cmds.orders", "Order Management", "Order Management commands."},
      {"korvane.cmds.portfolio", "Portfolio", "Portfolio commands."},
      {"korvane.cmds.predicates", "Predicate Management", "Predicate Management commands."},
      {"korvane.cmds.quote_mgmt", "Quote Management", "Quote Management commands."},
      {"korvane.cmds.quotes", "Live Market Quotes", "Live Market Quotes commands."},
      {"korvane.cmds.tasks", "Task Management", "Task Management commands."},
      {"korvane.cmds.indicators", "Technical Indicators", "Technical Indicators commands."},
      {"korvane.cmds.utilities", "Utilities", "Utility commands."},
      {"korvane.cmds.schedule", "Schedule Management", "Schedule Management commands."},
      {"korvane.cmds.base", std::nullopt, ""},
      {"korvane.cmds.dispatch", std::nullopt, ""},
      {"korvane.cmds.utils", std::nullopt, ""},
  };
  return packages;
}

const CategoryPackage* findPackage(std::string_view path) {
  for (const auto& p : categoryPackages())
    if (p.path == path) return &p;
  return nullptr;
}

CommandClass registerCommand(CommandSpec spec, std::vector<std::string> names, std::optional<std::string> category) {
  CommandClass out;
  out.className = spec.className;
  out.module = spec.module;
  if (category) {
    out.category = *category;
  } else {
    const std::vector<std::string> parts = splitDots(spec.module);
    if (parts.size() < 3 || parts[0] != "korvane" || parts[1] != "cmds")
      throw velk::ValueError("Command " + spec.className + " must be in korvane.cmds.<category> package structure");
    const std::string packagePath = parts[0] + "." + parts[1] + "." + parts[2];
    const CategoryPackage* package = findPackage(packagePath);
    if (!package) throw velk::ValueError("Cannot import category package " + packagePath + " for " + spec.className);
    if (!package->category) throw velk::ValueError("Category package " + packagePath + " must define CATEGORY constant");
    out.category = *package->category;
  }
  out.names = std::move(names);
  out.source = std::move(spec.source);
  auto type = std::make_shared<velk::OpType>();
  type->make = std::move(spec.make);
  type->doc = std::move(spec.help);
  type->className = spec.className;
  out.type = std::move(type);
  return out;
}

}  // namespace cmds
