// Registration, the catalogue's order and duplicate checks, the session
// dispatcher and the command base.
#include "cmds/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cmds/dispatch.h"
#include "fake_session.h"
#include "velk/log.h"

using cmds::CommandClass;

namespace {

// A command class whose metadata a test chooses.
class IOpProbe : public cmds::IOp {
 public:
  static constexpr std::string_view kClassName = "IOpProbe";
  static constexpr std::string_view kModule = "korvane.cmds.utilities.probe";
  static constexpr std::string_view kHelp = "Probe.";
  static inline std::string calledWith;
  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {}; }
  velk::Awaitable<velk::Value> run() override {
    calledWith = oargs.value_or("<none>");
    co_return velk::Value("probe ran");
  }
};

CommandClass probe(const std::string& className, const std::string& module, std::vector<std::string> names,
                   std::optional<std::string> category = std::nullopt) {
  cmds::CommandSpec spec{className, module, "Probe.",
                         [](velk::OpState* s, std::optional<std::string> a) -> std::unique_ptr<velk::Op> {
                           return std::make_unique<IOpProbe>(s, std::move(a));
                         }};
  return cmds::registerCommand(std::move(spec), std::move(names), std::move(category));
}

std::string registrationError(const std::string& module, std::optional<std::string> category = std::nullopt) {
  try {
    probe("IOpX", module, {"x"}, std::move(category));
    return "";
  } catch (const velk::ValueError& e) {
    return e.what();
  }
}

std::string buildError(const std::vector<CommandClass>& registry) {
  try {
    cmds::build_op_map(registry);
    return "";
  } catch (const velk::ValueError& e) {
    return e.what();
  }
}

// The catalogue's full order; the commands present must keep it.
const std::vector<std::pair<std::string, std::vector<std::string>>> kFullOrder = {
    {"Connection", {"rid"}},
    {"Order Management", {"buy", "cancel", "evict", "fast", "limit", "modify", "scale", "straddle"}},
    {"Portfolio", {"balance", "executions", "orders", "positions", "ls", "report"}},
    {"Predicate Management", {"auto", "ifclear", "ifgroup", "iflist", "ifls", "ifrm", "ifthen"}},
    {"Quote Management",
     {"colorset", "colorsload", "qadd", "qclean", "qdelete", "qlist", "qloadsnapshot", "qremove", "qrm", "qrestore",
      "qsave", "qsnapshot"}},
    {"Live Market Quotes",
     {"add", "align", "chain", "depth", "info", "kline", "oadd", "prequalify", "quote", "range", "remove", "rm", "sec",
      "earnings", "earn", "filing", "filings", "financial", "fin", "yf", "fundamental", "fund"}},
    {"Task Management", {"taskcancel", "tasklist"}},
    {"Technical Indicators", {"dex", "gex", "dge", "maxpain"}},
    {"Utilities",
     {"advice", "alert", "alias", "calendar", "cash", "clear", "daydumper", "details", "expand", "math", "meta",
      "paper", "qualify", "reconnect", "reporter", "say", "simulate", "unset", "set"}},
    {"Schedule Management", {"sched-add", "sadd", "sched-cancel", "scancel", "sched-list", "slist"}},
};

}  // namespace

TEST(Registration, CategoryFromTheModulePathOrGiven) {
  struct Case {
    std::string module;
    std::optional<std::string> category;
    std::string want;  // the category, or the error text
  };
  const std::vector<Case> cases = {
      {"korvane.cmds.connection.rid", std::nullopt, "Connection"},
      {"korvane.cmds.orders.sub.x", std::nullopt, "Order Management"},
      {"korvane.cmds.utilities.x", std::nullopt, "Utilities"},
      {"korvane.tools.x", "Given", "Given"},
      {"korvane.cmds.base.x", "", ""},
      {"korvane.tools.x", std::nullopt, "Command IOpX must be in korvane.cmds.<category> package structure"},
      {"korvane.cmds", std::nullopt, "Command IOpX must be in korvane.cmds.<category> package structure"},
      {"other.cmds.orders.x", std::nullopt, "Command IOpX must be in korvane.cmds.<category> package structure"},
      {"korvane.cmds.base", std::nullopt, "Category package korvane.cmds.base must define CATEGORY constant"},
      {"korvane.cmds.nosuch.x", std::nullopt, "Cannot import category package korvane.cmds.nosuch for IOpX"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = probe("IOpX", c.module, {"x"}, c.category).category;
    } catch (const velk::ValueError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.module;
  }
  EXPECT_EQ(cmds::command<IOpProbe>("rid").names, cmds::command<IOpProbe>({"rid"}).names);
  EXPECT_TRUE(probe("IOpE", "korvane.cmds.tasks.e", {}).names.empty());
  EXPECT_EQ(registrationError("korvane.cmds.tasks.e"), "");
}

TEST(Catalogue, DuplicateNamesStopTheBuild) {
  const auto a = probe("IOpA", "korvane.cmds.portfolio.a", {"same"});
  const auto b = probe("IOpB", "korvane.cmds.portfolio.b", {"other", "same"});
  const auto twice = probe("IOpTwice", "korvane.cmds.portfolio.t", {"t", "t"});
  const auto q = probe("IOpQuotesRemove", "korvane.cmds.quotes.remove", {"same"});
  struct Case {
    std::vector<CommandClass> registry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{a, b}, "Duplicate command name 'same' in category 'Portfolio': IOpA and IOpB"},
      {{twice}, "Duplicate command name 't' in category 'Portfolio': IOpTwice and IOpTwice"},
      {{a, q},
       "Duplicate command name 'same' across categories:\n  - Portfolio: IOpA\n  - Live Market Quotes: IOpQuotesRemove"},
      {{a, a}, "Duplicate command name 'same' in category 'Portfolio': IOpA and IOpA"},
      {{a, probe("IOpE", "korvane.cmds.tasks.e", {})}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(buildError(c.registry), c.error);

  const velk::CommandMap m = cmds::build_op_map({a, probe("IOpE", "korvane.cmds.tasks.e", {})});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].key, "Task Management");
  EXPECT_TRUE(std::get<velk::OpGroup>(m[1].value).names.empty());
}

TEST(Catalogue, KeepsTheFixedOrderForTheCommandsPresent) {
  const velk::CommandMap& map = cmds::OP_MAP();
  ASSERT_FALSE(map.empty());
  // Categories in the documented order, each one's names a sub-sequence of its documented names.
  size_t nextCategory = 0;
  for (const auto& entry : map) {
    ASSERT_TRUE(entry.isGroup());
    while (nextCategory < kFullOrder.size() && kFullOrder[nextCategory].first != entry.key) ++nextCategory;
    ASSERT_LT(nextCategory, kFullOrder.size()) << "category out of order or unknown: " << entry.key;
    const auto& documented = kFullOrder[nextCategory].second;
    size_t at = 0;
    for (const auto& [name, type] : std::get<velk::OpGroup>(entry.value).names) {
      while (at < documented.size() && documented[at] != name) ++at;
      EXPECT_LT(at, documented.size()) << name << " out of order in " << entry.key;
      EXPECT_NE(type, nullptr);
    }
    ++nextCategory;
  }
  EXPECT_EQ(map.front().key, "Connection");
  const auto& connection = std::get<velk::OpGroup>(map.front().value).names;
  ASSERT_EQ(connection.size(), 1u);
  EXPECT_EQ(connection[0].first, "rid");
  EXPECT_EQ(connection[0].second->className, "IOpRID");
  EXPECT_EQ(cmds::commandRegistry().front().module, "korvane.cmds.connection.rid");
  // Every registered class appears once.
  for (size_t i = 0; i < cmds::commandRegistry().size(); ++i)
    for (size_t j = i + 1; j < cmds::commandRegistry().size(); ++j)
      EXPECT_NE(cmds::commandRegistry()[i].className, cmds::commandRegistry()[j].className);
}

TEST(SessionDispatcher, ForwardsToItsOwnTableOverTheCatalogue) {
  cmds::Dispatch one, two;
  EXPECT_NE(&one.d, &two.d);
  EXPECT_EQ(one.d.cmds, two.d.cmds);
  EXPECT_EQ(one.d.cmdsByGroup.front().name, "Connection");
  // Without a state the command object refuses to be built.
  EXPECT_THROW(velk::runUntilComplete(one.runop("rid", "")), velk::AssertionError);
}

TEST(CommandBase, RunoplivePassesTheSessionAndTaskCreateForwards) {
  velk::CommandMap m;
  m.push_back({"Utilities", velk::OpGroup{{{"probe", probe("IOpProbe", "korvane.cmds.utilities.probe", {"probe"}).type}}}});
  cmdstest::FakeSession session;
  session.dispatcher = std::make_unique<cmds::Dispatch>(m);
  IOpProbe caller(&session, "");
  EXPECT_EQ(&caller.commandState(), &session);
  // A framework double is no session: a command that needs one says so.
  EXPECT_THROW(caller.session(), velk::AssertionError);
  EXPECT_EQ(caller.cache, &session.store);
  velk::RunResult r = velk::runUntilComplete(caller.runoplive("pro"));
  EXPECT_TRUE(r.ran());
  EXPECT_EQ(r.value.asText(), "probe ran");
  EXPECT_EQ(IOpProbe::calledWith, "");  // empty argument text by default

  int runs = 0;
  auto work = [&runs]() -> velk::Awaitable<void> {
    ++runs;
    co_return;
  };
  auto t = caller.task_create("job", velk::BGFactory(work));
  EXPECT_EQ(t->schedule.tz, "US/Eastern");
  EXPECT_EQ(session.tasks.size(), 1u);
  velk::runUntilComplete(t->wait());
  EXPECT_EQ(runs, 1);

  velk::OpState notASession;
  EXPECT_THROW(IOpProbe(&notASession, ""), velk::AssertionError);
  EXPECT_THROW(IOpProbe(nullptr, ""), velk::AssertionError);
}

TEST(Catalogue, LiveMarketQuotesClassesAndModules) {
  // name -> (class, module) of the commands of the category present now.
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"add", {"IOpQuotesAdd", "korvane.cmds.quotes.add"}},
      {"align", {"IOpQuotesAlign", "korvane.cmds.quotes.align"}},
      {"chain", {"IOpOptionChain", "korvane.cmds.quotes.chain"}},
      {"depth", {"IOpDepth", "korvane.cmds.quotes.depth"}},
      {"oadd", {"IOpQuotesAddFromOrderId", "korvane.cmds.quotes.oadd"}},
      {"prequalify", {"IOpPreQualify", "korvane.cmds.quotes.prequalify"}},
      {"sec", {"IOpSec", "korvane.cmds.quotes.sec"}},
  };
  size_t seen = 0;
  for (const CommandClass& cls : cmds::commandRegistry()) {
    auto it = want.find(cls.names.front());
    if (it == want.end()) continue;
    ++seen;
    EXPECT_EQ(cls.className, it->second.first);
    EXPECT_EQ(cls.module, it->second.second);
    EXPECT_EQ(cls.category, "Live Market Quotes") << cls.className;
    EXPECT_EQ(cls.names.size(), 1u) << cls.className << " has no alias";
  }
  EXPECT_EQ(seen, want.size());
}
