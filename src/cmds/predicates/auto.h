// Command: auto
//
// Category: Predicate Management
#pragma once

#include <string>
#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpPredicateAutoRunner : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPredicateAutoRunner";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.predicates.auto";
  static constexpr std::string_view kHelp =
      "Create/enable or stop named predicate DSL configurations.\n\n"
      "    Usage:\n"
      "        auto <action> <template> <name> [properties...]\n\n"
      "    Arguments:\n"
      "        * action: Action to perform (start, stop, preview, report, report-all)\n"
      "        * template: Template name (builtin:name or file:name)\n"
      "        * name: Instance name for this configuration\n"
      "        * properties: Key-value pairs for template variables\n\n"
      "    Returns:\n"
      "        None (manages predicate templates)\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // The properties with every ":N" row reference replaced by its quote's
  // name ("NOT_FOUND" when the row holds none), written back and returned.
  const velk::Map& parseProperties();

 private:
  // Registers the template under its name as typed; the refusal of an unsafe
  // property, or empty.
  std::string loadTemplate();
  velk::Map properties_;
};

// key=value words as a map of texts, in word order (a later key replaces an
// earlier value); velk::ValueError for a word without "=".
velk::Value parsePropertyWords(const velk::Value& words);

}  // namespace cmds
