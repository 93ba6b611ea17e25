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
#include "cmds/orders/buy.h"
#include "cmds/orders/cancel.h"
#include "cmds/orders/evict.h"
#include "cmds/quotes/sec.h"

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
  // Live Market Quotes
  registry.push_back(command<IOpSec>("sec"));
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
