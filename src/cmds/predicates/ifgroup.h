// Command: ifgroup
//
// Category: Predicate Management
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmds/base.h"

namespace cmds {

class IOpPredicateGroup : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpPredicateGroup";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.predicates.ifgroup";
  static constexpr std::string_view kHelp =
      "Manage predicate groups or load predicate configuration files.\n\n"
      "    Usage:\n"
      "        ifgroup :load <filename>\n"
      "        ifgroup <name> <predicate>\n\n"
      "    Arguments:\n"
      "        * name: Group name or :load to load from file\n"
      "        * predicate: Predicate content for named group\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The suffix of a path's last component from its last "." on; leading dots
// of the component do not start one ("x/.yaml" has none).
std::string fileSuffix(std::string_view path);

// A trigger file's whole text; the reason it cannot be used otherwise
// (missing, not a regular file, over 1 MiB, unreadable, not UTF-8).
struct FileText {
  std::optional<std::string> text;
  std::string error;
};
FileText readTriggerFile(const std::string& path);

}  // namespace cmds
