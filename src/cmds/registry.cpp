// The catalogue table. Commands register here, in one explicit list, rather
// than from static initialisers: with static libraries the linker drops
// objects nothing refers to, and the order would be undefined.
//
// Adding a command: write cmds/<package>/<name>.h/.cpp with an IOp subclass
// (kClassName, kModule "korvane.cmds.<package>.<name>", kHelp), include its
// header below and add its `command<...>({names...})` line at its place in
// the order that follows. The full order, category by category:
//
//  fixed order
//   Connection            rid
//   Order Management      buy cancel evict fast limit modify scale straddle
//   Portfolio             balance executions orders positions(ls) report
//   Predicate Management  auto ifclear ifgroup iflist(ifls) ifrm ifthen
//   Quote Management      colorset colorsload qadd qclean qdelete qlist
//                         qloadsnapshot qremove(qrm) qrestore qsave qsnapshot
//   Live Market Quotes    add align chain depth info kline oadd prequalify
//                         quote range remove(rm) sec
//   Task Management       taskcancel tasklist
//   Technical Indicators  dex gex dge maxpain
//   Utilities             advice alert alias calendar cash clear daydumper
//                         details expand math meta paper qualify reconnect
//                         reporter say simulate unset
//  then the modules the fixed order leaves out, package by package in the
//  order above and by file name within a package
//   Live Market Quotes    earnings(earn) filing(filings) financial(fin yf)
//                         fundamental(fund)
//   Utilities             set
//   Schedule Management   sched-add(sadd) sched-cancel(scancel) sched-list(slist)
#include "cmds/registry.h"

#include <unordered_map>

#include "cmds/connection/rid.h"
#include "cmds/indicators/dex.h"
#include "cmds/indicators/dge.h"
#include "cmds/indicators/gex.h"
#include "cmds/indicators/maxpain.h"
#include "cmds/orders/buy.h"
#include "cmds/orders/cancel.h"
#include "cmds/orders/evict.h"
#include "cmds/orders/fast.h"
#include "cmds/orders/limit.h"
#include "cmds/orders/modify.h"
#include "cmds/orders/scale.h"
#include "cmds/orders/straddle.h"
#include "cmds/portfolio/balance.h"
#include "cmds/portfolio/executions.h"
#include "cmds/portfolio/orders.h"
#include "cmds/portfolio/positions.h"
#include "cmds/portfolio/report.h"
#include "cmds/predicates/auto.h"
#include "cmds/predicates/ifclear.h"
#include "cmds/predicates/ifgroup.h"
#include "cmds/predicates/iflist.h"
#include "cmds/predicates/ifrm.h"
#include "cmds/predicates/ifthen.h"
#include "cmds/quote_mgmt/colorset.h"
#include "cmds/quote_mgmt/colorsload.h"
#include "cmds/quote_mgmt/qadd.h"
#include "cmds/quote_mgmt/qclean.h"
#include "cmds/quote_mgmt/qdelete.h"
#include "cmds/quote_mgmt/qlist.h"
#include "cmds/quote_mgmt/qloadsnapshot.h"
#include "cmds/quote_mgmt/qremove.h"
#include "cmds/quote_mgmt/qrestore.h"
#include "cmds/quote_mgmt/qsave.h"
#include "cmds/quote_mgmt/qsnapshot.h"
#include "cmds/quotes/add.h"
#include "cmds/quotes/align.h"
#include "cmds/quotes/chain.h"
#include "cmds/quotes/depth.h"
#include "cmds/quotes/earnings.h"
#include "cmds/quotes/filing.h"
#include "cmds/quotes/financial.h"
#include "cmds/quotes/fundamental.h"
#include "cmds/quotes/info.h"
#include "cmds/quotes/kline.h"
#include "cmds/quotes/oadd.h"
#include "cmds/quotes/prequalify.h"
#include "cmds/quotes/quote.h"
#include "cmds/quotes/range.h"
#include "cmds/quotes/remove.h"
#include "cmds/quotes/sec.h"
#include "cmds/schedule/sched_add.h"
#include "cmds/schedule/sched_cancel.h"
#include "cmds/schedule/sched_list.h"
#include "cmds/tasks/taskcancel.h"
#include "cmds/tasks/tasklist.h"
#include "cmds/utilities/advice.h"
#include "cmds/utilities/alert.h"
#include "cmds/utilities/alias.h"
#include "cmds/utilities/calendar.h"
#include "cmds/utilities/cash.h"
#include "cmds/utilities/clear.h"
#include "cmds/utilities/daydumper.h"
#include "cmds/utilities/details.h"
#include "cmds/utilities/expand.h"
#include "cmds/utilities/math.h"
#include "cmds/utilities/meta.h"
#include "cmds/utilities/paper.h"
#include "cmds/utilities/qualify.h"
#include "cmds/utilities/reconnect.h"
#include "cmds/utilities/reporter.h"
#include "cmds/utilities/say.h"
#include "cmds/utilities/set.h"
#include "cmds/utilities/simulate.h"
#include "cmds/utilities/unset.h"

namespace cmds {

namespace {

std::vector<CommandClass> loadCommands() {
  std::vector<CommandClass> registry;
  // Connection
  registry.push_back(command<IOpRID>("rid"));
  // Order Management
  registry.push_back(command<IOpOrder>("buy"));
  registry.push_back(command<IOpOrderCancel>("cancel"));
  registry.push_back(command<IOpPositionEvict>("evict"));
  registry.push_back(command<IOpOrderFast>("fast"));
  registry.push_back(command<IOpOrderLimit>("limit"));
  registry.push_back(command<IOpOrderModify>("modify"));
  registry.push_back(command<IOpScaleOrder>("scale"));
  registry.push_back(command<IOpStraddleQuote>("straddle"));
  // Portfolio
  registry.push_back(command<IOpBalance>("balance"));
  registry.push_back(command<IOpExecutions>("executions"));
  registry.push_back(command<IOpOrders>("orders"));
  registry.push_back(command<IOpPositions>({"positions", "ls"}));
  registry.push_back(command<IOpOrderReport>("report"));
  // Predicate Management
  registry.push_back(command<IOpPredicateAutoRunner>("auto"));
  registry.push_back(command<IOpPredicateClearAll>("ifclear"));
  registry.push_back(command<IOpPredicateGroup>("ifgroup"));
  registry.push_back(command<IOpPredicateList>({"iflist", "ifls"}));
  registry.push_back(command<IOpPredicateDelete>("ifrm"));
  registry.push_back(command<IOpPredicateCreate>("ifthen"));
  // Quote Management
  registry.push_back(command<IOpColors>("colorset"));
  registry.push_back(command<IOpColorsLoad>("colorsload"));
  registry.push_back(command<IOpQuoteAppend>("qadd"));
  registry.push_back(command<IOpQuoteClean>("qclean"));
  registry.push_back(command<IOpQuoteGroupDelete>("qdelete"));
  registry.push_back(command<IOpQuoteList>("qlist"));
  registry.push_back(command<IOpQuoteLoadSnapshot>("qloadsnapshot"));
  registry.push_back(command<IOpQuoteRemove>({"qremove", "qrm"}));
  registry.push_back(command<IOpQuoteRestore>("qrestore"));
  registry.push_back(command<IOpQuoteSave>("qsave"));
  registry.push_back(command<IOpQuoteSaveClientSnapshot>("qsnapshot"));
  // Live Market Quotes
  registry.push_back(command<IOpQuotesAdd>("add"));
  registry.push_back(command<IOpQuotesAlign>("align"));
  registry.push_back(command<IOpOptionChain>("chain"));
  registry.push_back(command<IOpDepth>("depth"));
  registry.push_back(command<IOpInfo>("info"));
  registry.push_back(command<IOpKline>("kline"));
  registry.push_back(command<IOpQuotesAddFromOrderId>("oadd"));
  registry.push_back(command<IOpPreQualify>("prequalify"));
  registry.push_back(command<IOpQQuote>("quote"));
  registry.push_back(command<IOpOptionChainRange>("range"));
  registry.push_back(command<IOpQuotesRemove>({"remove", "rm"}));
  registry.push_back(command<IOpSec>("sec"));
  // Task Management
  registry.push_back(command<IOpTaskCancel>("taskcancel"));
  registry.push_back(command<IOpTaskList>("tasklist"));
  // Technical Indicators
  registry.push_back(command<IOpDex>("dex"));
  registry.push_back(command<IOpGex>("gex"));
  registry.push_back(command<IOpDGE>("dge"));
  registry.push_back(command<IOpMaxPain>("maxpain"));
  // Utilities
  registry.push_back(command<IOpAdviceMode>("advice"));
  registry.push_back(command<IOpAlert>("alert"));
  registry.push_back(command<IOpAlias>("alias"));
  registry.push_back(command<IOpCalendar>("calendar"));
  registry.push_back(command<IOpCash>("cash"));
  registry.push_back(command<IOpClearDetails>("clear"));
  registry.push_back(command<IOpDayDumper>("daydumper"));
  registry.push_back(command<IOpDetails>("details"));
  registry.push_back(command<IOpExpand>("expand"));
  registry.push_back(command<IOpCalculator>("math"));
  registry.push_back(command<IOpMeta>("meta"));
  registry.push_back(command<IOpPaper>("paper"));
  registry.push_back(command<IOpQualify>("qualify"));
  registry.push_back(command<IOpReconnect>("reconnect"));
  registry.push_back(command<IOpMarketReporter>("reporter"));
  registry.push_back(command<IOpSay>("say"));
  registry.push_back(command<IOpSimulate>("simulate"));
  registry.push_back(command<IOpUnSetEnvironment>("unset"));
  // the modules the fixed order leaves out
  // Live Market Quotes
  registry.push_back(command<IOpEarnings>({"earnings", "earn"}));
  registry.push_back(command<IOpFiling>({"filing", "filings"}));
  registry.push_back(command<IOpFinancial>({"financial", "fin", "yf"}));
  registry.push_back(command<IOpFundamental>({"fundamental", "fund"}));
  // Utilities
  registry.push_back(command<IOpSetEnvironment>("set"));
  // Schedule Management
  registry.push_back(command<IOpScheduleEvent>({"sched-add", "sadd"}));
  registry.push_back(command<IOpScheduleEventCancel>({"sched-cancel", "scancel"}));
  registry.push_back(command<IOpScheduleEventList>({"sched-list", "slist"}));
  return registry;
}

}  // namespace

const std::vector<CommandClass>& commandRegistry() {
  static const std::vector<CommandClass> registry = loadCommands();
  return registry;
}

velk::CommandMap build_op_map(const std::vector<CommandClass>& registry) {
  velk::CommandMap catalogue;
  std::unordered_map<std::string, size_t> categoryIndex;
  // Per category: name -> class name; across the catalogue: name -> (category, class name).
  std::vector<std::unordered_map<std::string, std::string>> inCategory;
  std::unordered_map<std::string, std::pair<std::string, std::string>> allCommandNames;

  for (const CommandClass& cls : registry) {
    auto [it, added] = categoryIndex.emplace(cls.category, catalogue.size());
    if (added) {
      catalogue.push_back({cls.category, velk::OpGroup{}});
      inCategory.emplace_back();
    }
    auto& group = std::get<velk::OpGroup>(catalogue[it->second].value);
    auto& seen = inCategory[it->second];
    for (const std::string& name : cls.names) {
      if (auto s = seen.find(name); s != seen.end())
        throw velk::ValueError("Duplicate command name '" + name + "' in category '" + cls.category +
                               "': " + s->second + " and " + cls.className);
      if (auto a = allCommandNames.find(name); a != allCommandNames.end())
        throw velk::ValueError("Duplicate command name '" + name + "' across categories:\n  - " + a->second.first +
                               ": " + a->second.second + "\n  - " + cls.category + ": " + cls.className);
      allCommandNames.emplace(name, std::make_pair(cls.category, cls.className));
      seen.emplace(name, cls.className);
      group.names.emplace_back(name, cls.type);
    }
  }
  return catalogue;
}

const velk::CommandMap& OP_MAP() {
  static const velk::CommandMap catalogue = build_op_map(commandRegistry());
  return catalogue;
}

}  // namespace cmds
