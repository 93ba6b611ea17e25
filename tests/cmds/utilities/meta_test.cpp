// The registry views: rows, descriptions, source files and statistics.
#include "cmds/utilities/meta.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmds/registry.h"
#include "support/session_fixture.h"
#include "velk/frame.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

TEST(MetaDescription, FirstLineTrimmedAndCutAt80) {
  const std::string eighty(80, 'd');
  struct Case {
    std::string help, want;
  };
  const Case cases[] = {
      {eighty + "\nmore", eighty},
      {eighty + "x\nmore", eighty + "..."},
      {"\n\n   Indented summary.  \n\n    Usage:", "Indented summary.  "},
      {"", ""},
      {"   \n\t ", ""},
      {std::string(79, 'a') + "\xc3\xa9" + "b", std::string(79, 'a') + "\xc3\xa9" + "..."},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::descriptionText(c.help), c.want) << c.help;
}

TEST(MetaSource, RelativeToTheWorkingDirectoryElseUnknown) {
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(KORVANE_SOURCE_DIR);
  EXPECT_EQ(cmds::sourceFileText(std::string(KORVANE_SOURCE_DIR) + "/src/cmds/utilities/meta.h"),
            "src/cmds/utilities/meta.h");
  EXPECT_EQ(cmds::sourceFileText("../src/cmds/utilities/meta.h"), "src/cmds/utilities/meta.h");
  EXPECT_EQ(cmds::sourceFileText(cmds::IOpMeta::kSource.data()), "src/cmds/utilities/meta.h");
  EXPECT_EQ(cmds::sourceFileText(""), "unknown");
  EXPECT_EQ(cmds::sourceFileText("/usr/include/stdio.h"), "unknown");
  EXPECT_EQ(cmds::sourceFileText("../src/cmds/utilities/nothing_here.h"), "unknown");
  std::filesystem::current_path(saved);
}

cmds::CommandClass fake(std::string cls, std::string category, std::vector<std::string> names, std::string source) {
  cmds::CommandClass c;
  c.className = std::move(cls);
  c.category = std::move(category);
  c.names = std::move(names);
  c.source = std::move(source);
  c.type = std::make_shared<velk::OpType>();
  return c;
}

TEST(MetaViews, ListingsAndStatisticsOverARegistry) {
  const std::vector<cmds::CommandClass> registry = {
      fake("IOpZ", "Utilities", {"zed"}, ""),
      fake("IOpA", "Utilities", {"alpha", "al", "a1"}, "/nowhere/a.h"),
      fake("IOpQ", "A Category Name Longer Than Thirty Chars", {"q"}, ""),
      fake("IOpB", "Beta", {"b", "bb"}, ""),
  };
  const velk::CommandMap map = cmds::build_op_map(registry);
  if (!velk::log::hasLevel("FRAME")) velk::setupLogger();
  velk::log::Capture cap(velk::log::INFO);
  const velk::List rows = cmds::IOpMeta::show_command_listing(registry, false);
  EXPECT_EQ(velk::toJson(velk::Value(rows)),
            R"([{"Category":"A Category Name Longer Than Thirty Chars","Command":"q","Aliases":"","Class":"IOpQ"},)"
            R"({"Category":"Beta","Command":"b","Aliases":"bb","Class":"IOpB"},)"
            R"({"Category":"Utilities","Command":"alpha","Aliases":"al, a1","Class":"IOpA"},)"
            R"({"Category":"Utilities","Command":"zed","Aliases":"","Class":"IOpZ"}])");
  const velk::List files = cmds::IOpMeta::show_files_listing(registry);
  ASSERT_EQ(files.size(), 4u);
  for (const auto& f : files) EXPECT_EQ(f.asMap().at(velk::Value("File")).asText(), "unknown");
  EXPECT_EQ(files[1].asMap().at(velk::Value("Command")).asText(), "alpha, al, a1");

  cap.clear();
  const velk::Map stats = cmds::IOpMeta::show_statistics(registry, map);
  EXPECT_EQ(velk::toJson(velk::Value(stats)),
            R"({"total_categories":3,"total_commands":7,"unique_command_classes":4,"total_aliases":3,)"
            R"("category_counts":{"Utilities":4,"A Category Name Longer Than Thirty Chars":1,"Beta":2}})");
  std::vector<std::string> lines;
  for (const auto& r : cap.records())
    if (r.level == "INFO") lines.push_back(r.message);
  const std::vector<std::string> head = {std::string(60, '='), "COMMAND SYSTEM STATISTICS", std::string(60, '='), "",
                                         "Total Categories:       3", "Total Commands:         7",
                                         "Unique Command Classes: 4", "Total Command Aliases:  3", "",
                                         "Commands by Category:", std::string(60, '-'),
                                         "  A Category Name Longer Than Thirty Chars   1 commands",
                                         "  Beta                             2 commands",
                                         "  Utilities                        4 commands", "", std::string(60, '=')};
  ASSERT_GE(lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
  // The per-category table: largest first, TOTAL last.
  std::string table;
  for (const auto& r : cap.records())
    if (r.level == "FRAME") table = r.message;
  const size_t u = table.find("Utilities"), b = table.find("Beta"), t = table.find("TOTAL");
  ASSERT_NE(t, std::string::npos) << table;
  EXPECT_LT(u, b);
  EXPECT_LT(b, t);
  EXPECT_EQ(table.find("TOTAL"), table.rfind("TOTAL"));
  EXPECT_GT(t, table.find("A Category Name"));
}

TEST(MetaCommand, ModesSelectTheViews) {
  CommandSession s;
  struct Case {
    const char* line;
    const char* mode;
    bool commands, files, stats, detailed;
  };
  const Case cases[] = {
      {"meta", "summary", true, false, false, false},       {"meta STATS", "stats", false, false, true, false},
      {"meta details", "details", true, false, false, true}, {"meta detail", "detail", true, false, false, true},
      {"meta files", "files", false, true, false, false},   {"meta all", "all", true, true, true, true},
      {"meta commands", "commands", false, false, false, false},
  };
  for (const auto& c : cases) {
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    const velk::Map& m = r.value.asMap();
    EXPECT_EQ(m.at(velk::Value("mode")).asText(), c.mode) << c.line;
    EXPECT_EQ(!m.at(velk::Value("commands")).asList().empty(), c.commands) << c.line;
    EXPECT_EQ(!m.at(velk::Value("files")).asList().empty(), c.files) << c.line;
    EXPECT_EQ(!m.at(velk::Value("statistics")).asMap().empty(), c.stats) << c.line;
    if (c.commands) {
      const velk::Map& row = m.at(velk::Value("commands")).asList().front().asMap();
      EXPECT_EQ(row.size(), c.detailed ? 6u : 4u) << c.line;
    }
  }
  const velk::Map stats = s.run("meta stats").value.asMap().at(velk::Value("statistics")).asMap();
  EXPECT_EQ(stats.at(velk::Value("total_commands")).asInt(),
            stats.at(velk::Value("unique_command_classes")).asInt() + stats.at(velk::Value("total_aliases")).asInt());
}

}  // namespace
