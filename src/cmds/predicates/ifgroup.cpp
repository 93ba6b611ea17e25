// Command: ifgroup
//
// Category: Predicate Management
#include "cmds/predicates/ifgroup.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "app/session/cli.h"
#include "cmds/predicates/entry_value.h"
#include "cmds/predicates/setup.h"
#include "cmds/predicates/words.h"
#include "orvalis/ifthen.h"
#include "orvalis/ifthen_dsl.h"
#include "orvalis/ifthen_yaml.h"
#include "velk/clip.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pytext.h"
#include "velk/unicode.h"
#include "velk/workers.h"

namespace cmds {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
// Entries set up with their lines logged; the rest of a file of thousands
// log a count, else one load writes tens of MB of log.
constexpr size_t kLoggedSetUps = 20;
// A file past this size is read on a worker (some hundreds of entries).
constexpr size_t kWorkerFileBytes = 16 << 10;
// Entries set up between two turns the loop gets back.
constexpr size_t kSetUpsPerTurn = 100;

}  // namespace

std::string fileSuffix(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t lead = 0;
  while (lead < name.size() && name[lead] == '.') ++lead;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < lead) return "";
  return std::string(name.substr(dot));
}

FileText readTriggerFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return {std::nullopt, "No such file: " + path};
  if (!fs::is_regular_file(st)) return {std::nullopt, "Not a regular file: " + path};
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return {std::nullopt, "Cannot read " + path + ": " + ec.message()};
  if (size > kMaxFileBytes) return {std::nullopt, "File larger than 1 MiB: " + path};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "Cannot read " + path + ": " + std::strerror(errno)};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {std::nullopt, "Cannot read " + path};
  std::string text = ss.str();
  if (text.size() > kMaxFileBytes) return {std::nullopt, "File larger than 1 MiB: " + path};
  if (!velk::utf8Valid(text)) return {std::nullopt, "Not UTF-8 text: " + path};
  return {std::move(text), ""};
}

std::vector<velk::DArg> IOpPredicateGroup::argmap() const {
  return {velk::DArg("name", {.desc = "Name of this predicate for attaching to other places (can also be a special "
                                      "override command)"}),
          velk::DArg("*predicate", {.convert = [](const velk::Value& words) { return velk::Value(joinWords(words)); },
                                    .desc = "Content of predicate and command to execute upon completion"})};
}

// Creates every entry of the file inactive, sets all of them up, and only then
// activates the start entries: no entry of the file is checked before every
// entry is wired, and each is indexed under its resolved symbols.
velk::Awaitable<velk::Value> IOpPredicateGroup::run() {
  const std::string name = get("name").asText();
  const std::string filename = get("predicate").asText();
  if (name != ":load") {
    velk::log::info("[{}] -> {}", name, filename);
    co_return velk::Value();
  }
  velk::log::info("Loading predicate config file: {}", filename);
  const std::string suffix = fileSuffix(filename);
  const bool yaml = suffix == ".yaml" || suffix == ".yml";
  if (!yaml && suffix != ".ifthen") {
    co_return failure("[" + filename + "] Filename must end in .yaml, .yml, or .ifthen depending on flow control syntax.");
  }
  FileText file = readTriggerFile(filename);
  if (!file.text) co_return failure("[" + filename + "] " + file.error);
  // Shared with the worker that reads it: a stop ends this run at once while
  // the worker's job goes on to its own end.
  const auto text = std::make_shared<const std::string>(std::move(*file.text));
  velk::log::info("[{}] Generate predicates from:\n{}", filename, velk::clipped(*text));

  orvalis::IfThenRuntime& runtime = *session().ifthenRuntime;
  orvalis::IfThenConfigLoader yamlLoader(runtime);
  int64_t created = 0;
  std::set<orvalis::PredicateId> startIds, allIds;
  // Reading the file and every trigger text in it touches no runtime: a
  // file of thousands of entries is read on a worker, and only the entries
  // are made here.
  const orvalis::IfThen reader = runtime.ifthen;
  if (yaml) {
    // A file its reader refuses is the trader's to mend.
    std::optional<std::string> refused;
    orvalis::IfThenConfigLoader::Prepared prepared;
    try {
      velk::Awaitable<orvalis::IfThenConfigLoader::Prepared> reading = velk::runOnWorkerWhenLarge(
          text->size(), [text, reader] { return orvalis::IfThenConfigLoader::prepare(*text, reader); },
          kWorkerFileBytes);
      prepared = co_await std::move(reading);
    } catch (const orvalis::TriggerFileError& e) {
      refused = e.what();
    }
    if (refused) co_return failure("[" + filename + "] " + *refused);
    try {
      orvalis::IfThenConfigLoader::Loaded loaded = yamlLoader.build(std::move(prepared), false);
      created = loaded.created;
      startIds = std::move(loaded.start);
      allIds = std::move(loaded.all);
    } catch (const orvalis::TriggerFileError& e) {
      refused = e.what();
    }
    if (refused) co_return failure("[" + filename + "] " + *refused);
  } else {
    velk::Awaitable<orvalis::PreparedFlow> reading = velk::runOnWorkerWhenLarge(
        text->size(), [text, reader] { return orvalis::IfThenDSLLoader::prepare(*text, reader); }, kWorkerFileBytes);
    orvalis::PreparedFlow prepared = co_await std::move(reading);
    orvalis::FlowLoadResult loaded = orvalis::IfThenDSLLoader(runtime).build(std::move(prepared), false);
    created = loaded.created_count;
    startIds = std::move(loaded.start_ids);
    allIds = std::move(loaded.all_ids);
  }

  std::vector<std::string> unresolved;
  size_t done = 0;
  for (orvalis::PredicateId pid : allIds) {
    std::shared_ptr<orvalis::CheckableRuntime> entry = runtime[pid];
    if (!entry) continue;  // removed by another request while the loop was given back
    const std::vector<std::string> missing = co_await setUpEntry(&session(), entry, done >= kLoggedSetUps);
    addUnresolved(unresolved, missing);
    if (++done % kSetUpsPerTurn == 0) co_await velk::yieldNow();
  }
  if (done > kLoggedSetUps)
    velk::log::info("[{}] Set up {} more entries without logging each", filename,
                    static_cast<int64_t>(done - kLoggedSetUps));
  if (!unresolved.empty())
    co_return failure("[" + filename + "] " + unresolvedText(unresolved, "predicates stored, none active"));

  std::erase_if(startIds, [&runtime](orvalis::PredicateId pid) { return !runtime[pid]; });
  if (yaml) {
    yamlLoader.activate(startIds);
  } else {
    for (orvalis::PredicateId pid : startIds) runtime.activate(pid, false);
  }
  velk::log::info("[{}] Created {} predicates!", filename, created);
  co_return loadedValue(created, allIds, startIds);
}

}  // namespace cmds
