// Command: meta
//
// Category: Utilities
#include "cmds/utilities/meta.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "cmds/registry.h"
#include "velk/clip.h"
#include "velk/frame.h"
#include "velk/log.h"

namespace cmds {

namespace fs = std::filesystem;

// The compiler names a header as it found it: absolute, or relative to the
// build directory (a compiler cache may rewrite absolute paths so). A relative
// name is looked for below the working directory from its "src/" on.
std::string sourceFileText(const std::string& source) {
  if (source.empty()) return "unknown";
  try {
    const fs::path cwd = fs::weakly_canonical(fs::current_path());
    fs::path file(source);
    if (file.is_relative()) {
      const size_t at = source.rfind("src/");
      if (at == std::string::npos || (at > 0 && source[at - 1] != '/')) return "unknown";
      file = cwd / source.substr(at);
      if (!fs::exists(file)) return "unknown";
    }
    const fs::path rel = fs::weakly_canonical(file).lexically_relative(cwd);
    if (rel.empty() || *rel.begin() == "..") return "unknown";
    return rel.string();
  } catch (...) {
    return "unknown";
  }
}

std::string descriptionText(std::string_view help) {
  const char* blanks = " \t\n\r\f\v";
  const size_t b = help.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  const size_t e = help.find_last_not_of(blanks);
  std::string_view text = help.substr(b, e - b + 1);
  text = text.substr(0, text.find('\n'));
  // Characters, not bytes: a help text may hold non-ASCII letters.
  size_t chars = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == 80) {
      cut = i;
      break;
    }
    ++chars;
  }
  if (cut == text.size()) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

namespace {

std::string joined(const std::vector<std::string>& names, size_t from) {
  std::string out;
  for (size_t i = from; i < names.size(); ++i) out += (i > from ? ", " : "") + names[i];
  return out;
}

velk::Frame frameOf(const velk::List& rows) {
  velk::Frame f;
  for (const velk::Value& r : rows) f.addMap(r.asMap());
  return f;
}

}  // namespace

velk::List IOpMeta::show_command_listing(const std::vector<CommandClass>& registry, bool detailed, bool logged) {
  std::vector<const CommandClass*> sorted;
  for (const auto& c : registry) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(), [](const CommandClass* a, const CommandClass* b) {
    return std::tie(a->category, a->className) < std::tie(b->category, b->className);
  });
  velk::List rows;
  for (const CommandClass* c : sorted) {
    velk::Map row{{velk::Value("Category"), velk::Value(c->category)},
                  {velk::Value("Command"), velk::Value(c->names.empty() ? std::string() : c->names.front())},
                  {velk::Value("Aliases"), velk::Value(joined(c->names, 1))},
                  {velk::Value("Class"), velk::Value(c->className)}};
    if (detailed) {
      row.set(velk::Value("File"), velk::Value(sourceFileText(c->source)));
      row.set(velk::Value("Description"), velk::Value(descriptionText(c->type ? c->type->doc : std::string())));
    }
    rows.emplace_back(std::move(row));
  }
  if (logged) velk::printFrame(frameOf(rows), detailed ? "Command System Detailed View" : "Command System Overview");
  return rows;
}

velk::List IOpMeta::show_files_listing(const std::vector<CommandClass>& registry, bool logged) {
  std::map<std::string, std::vector<velk::Map>> byFile;
  for (const auto& c : registry)
    byFile[sourceFileText(c.source)].push_back(velk::Map{{velk::Value("Command"), velk::Value(joined(c.names, 0))},
                                                         {velk::Value("Class"), velk::Value(c.className)},
                                                         {velk::Value("Category"), velk::Value(c.category)}});
  velk::List rows;
  for (const auto& [file, entries] : byFile)
    for (const velk::Map& e : entries) {
      velk::Map row{{velk::Value("File"), velk::Value(file)}};
      for (const auto& [k, v] : e) row.set(k, v);
      rows.emplace_back(std::move(row));
    }
  if (logged) velk::printFrame(frameOf(rows), "Commands by Source File");
  return rows;
}

velk::Map IOpMeta::show_statistics(const std::vector<CommandClass>& registry, const velk::CommandMap& opMap,
                                   bool logged) {
  std::vector<std::pair<std::string, int64_t>> counts;
  int64_t total = 0;
  for (const auto& entry : opMap) {
    const int64_t n = entry.isGroup() ? static_cast<int64_t>(std::get<velk::OpGroup>(entry.value).names.size()) : 1;
    counts.emplace_back(entry.key, n);
    total += n;
  }
  int64_t aliases = 0;
  for (const auto& c : registry) aliases += c.names.empty() ? 0 : static_cast<int64_t>(c.names.size()) - 1;
  const int64_t classes = static_cast<int64_t>(registry.size());

  if (logged) {
    const std::string rule(60, '='), thin(60, '-');
    velk::log::info(rule);
    velk::log::info("COMMAND SYSTEM STATISTICS");
    velk::log::info(rule);
    velk::log::info("");
    velk::log::info("Total Categories:       {}", static_cast<int64_t>(counts.size()));
    velk::log::info("Total Commands:         {}", total);
    velk::log::info("Unique Command Classes: {}", classes);
    velk::log::info("Total Command Aliases:  {}", aliases);
    velk::log::info("");
    velk::log::info("Commands by Category:");
    velk::log::info(thin);
    auto byName = counts;
    std::stable_sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [cat, n] : byName) velk::log::info("  {:30s} {:>3d} commands", cat, n);
    velk::log::info("");
    velk::log::info(rule);

    auto byCount = counts;
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    velk::Frame table;
    for (const auto& [cat, n] : byCount)
      table.addRecord({{"Category", velk::Value(cat)}, {"Commands", velk::Value(n)}});
    table.addRecord({{"Category", velk::Value("TOTAL")}, {"Commands", velk::Value(total)}});
    velk::printFrame(table, "Commands per Category");
  }

  velk::Map perCategory;
  for (const auto& [cat, n] : counts) perCategory.set(velk::Value(cat), velk::Value(n));
  return velk::Map{{velk::Value("total_categories"), velk::Value(static_cast<int64_t>(counts.size()))},
                   {velk::Value("total_commands"), velk::Value(total)},
                   {velk::Value("unique_command_classes"), velk::Value(classes)},
                   {velk::Value("total_aliases"), velk::Value(aliases)},
                   {velk::Value("category_counts"), velk::Value(std::move(perCategory))}};
}

velk::Awaitable<velk::Value> IOpMeta::run() {
  std::string mode = get("mode").asText();
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  velk::Map result{{velk::Value("mode"), velk::Value(mode)},
                   {velk::Value("commands"), velk::Value(velk::List{})},
                   {velk::Value("files"), velk::Value(velk::List{})},
                   {velk::Value("statistics"), velk::Value(velk::Map{})}};
  const bool all = mode == "all";
  const bool detailed = all || mode == "detail" || mode == "details";
  // The tables are the same in every line of one request (an expansion of
  // meta): its first line logs them, the others say so in one line.
  const bool logged = !lineBudget || lineBudget->firstTime("meta " + mode);
  if (!logged) velk::log::info("[meta {}] The tables as this request logged them first", velk::clipped(mode));
  if (detailed || mode == "summary")
    result.set(velk::Value("commands"), velk::Value(show_command_listing(commandRegistry(), detailed, logged)));
  if (all || mode == "files")
    result.set(velk::Value("files"), velk::Value(show_files_listing(commandRegistry(), logged)));
  if (all || mode == "stats")
    result.set(velk::Value("statistics"), velk::Value(show_statistics(commandRegistry(), OP_MAP(), logged)));
  co_return velk::Value(std::move(result));
}

}  // namespace cmds
