// Loading trigger files: the suffix picks the loader, every entry is set up
// before the start entries are activated, and files that cannot be read
// create nothing.
#include "cmds/predicates/ifgroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/session/cli.h"
#include "orvalis/ifthen.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/workers.h"

namespace {

using korvane::testing::CommandSession;
namespace fs = std::filesystem;

// The ids of an answer's id list.
std::set<int64_t> idsOf(const velk::Value& list) {
  std::set<int64_t> out;
  for (const velk::Value& v : list.asList()) out.insert(v.asInt());
  return out;
}

const char* kYaml = R"(predicates:
  entry:
    if: "if AAPL bid > 1000: say entry"
  takeProfit:
    if: "if AAPL bid > 2000: say profit"
  stopLoss:
    if: "if AAPL bid < 1: say loss"
  exits:
    peers: [takeProfit, stopLoss]
  cycle:
    active: entry
    waiting: exits
start:
  - cycle
)";

const char* kFlow = R"(entry = "if AAPL bid > 1000: say entry"
takeProfit = "if AAPL bid > 2000: say profit"
stopLoss = "if AAPL bid < 1: say loss"
flow exits: takeProfit | stopLoss
flow cycle: entry -> exits
start: cycle
)";

struct ScratchDir {
  fs::path dir;
  ScratchDir() {
    dir = fs::temp_directory_path() / ("korvane-ifgroup-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
};

// The runtime's entries by kind and text, and which are active: the same for
// two loads that built the same triggers, whatever their ids.
std::string shape(const orvalis::IfThenRuntime& rt) {
  std::vector<std::string> rows;
  for (const auto& [id, e] : rt.predicates) {
    std::string row = rt.active.count(id) ? "active " : "";
    for (const auto& intent : e->actives()) row += intent->request + "|";
    row += std::to_string(static_cast<int>(e->kind()));
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

TEST(TriggerFiles, SuffixDecides) {
  struct Case {
    const char* path;
    const char* suffix;
  } cases[] = {
      {"a.yaml", ".yaml"},      {"a.yml", ".yml"},       {"a.ifthen", ".ifthen"}, {"a.b.yaml", ".yaml"},
      {"dir.x/file", ""},       {"x/.yaml", ""},         {".yaml", ""},           {"a.YAML", ".YAML"},
      {"x/..yaml", ""},         {"a.", "."},             {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::fileSuffix(c.path), c.suffix) << c.path;
}

TEST(TriggerFiles, YamlAndFlowFilesEndInTheSameState) {
  ScratchDir scratch;
  std::string shapes[2];
  const std::string files[2] = {scratch.write("t.yaml", kYaml), scratch.write("t.ifthen", kFlow)};
  for (int i = 0; i < 2; ++i) {
    CommandSession s;
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run("ifgroup :load " + files[i]);
    ASSERT_TRUE(r.ran()) << files[i];
    const std::string all = cap.joined();
    EXPECT_NE(all.find("Loading predicate config file: " + files[i]), std::string::npos) << all;
    EXPECT_NE(all.find("[" + files[i] + "] Generate predicates from:\n" + (i ? kFlow : kYaml)), std::string::npos);
    EXPECT_NE(all.find("[" + files[i] + "] Created 5 predicates!"), std::string::npos) << all;
    const orvalis::IfThenRuntime& rt = *s.session().ifthenRuntime;
    EXPECT_EQ(rt.predicates.size(), 5u);
    ASSERT_EQ(rt.active.size(), 1u);
    EXPECT_EQ(rt[*rt.active.begin()]->kind(), orvalis::CheckableRuntime::Kind::Tree);
    EXPECT_TRUE(rt.once.empty());
    // The answer names what the load made and armed: the runtime's entries.
    std::set<int64_t> stored;
    for (const auto& [id, entry] : rt.predicates) stored.insert(id);
    ASSERT_EQ(r.value.kind(), velk::Value::Kind::Map) << r.value.repr();
    EXPECT_EQ(r.value.asMap().findText("created")->asInt(), 5) << r.value.repr();
    EXPECT_EQ(idsOf(*r.value.asMap().findText("ids")), stored) << r.value.repr();
    EXPECT_EQ(idsOf(*r.value.asMap().findText("started")), std::set<int64_t>(rt.active.begin(), rt.active.end()))
        << r.value.repr();
    EXPECT_EQ(rt.symbolPredicates.count("AAPL"), 1u);
    shapes[i] = shape(rt);
  }
  EXPECT_EQ(shapes[0], shapes[1]);
}

TEST(TriggerFiles, OtherFormAndRefusedNamesLoadNothing) {
  ScratchDir scratch;
  const std::string upper = scratch.write("t.YAML", kYaml);
  const std::string bare = scratch.write("yaml", kYaml);
  struct Case {
    std::string args;
    std::string line;  // LEVEL|message expected
  } cases[] = {
      {"name if AAPL bid > 1: say hi", "INFO|[name] -> if AAPL bid > 1: say hi"},
      {":LOAD " + upper, "INFO|[:LOAD] -> " + upper},
      {"only", "INFO|[only] -> "},
      {":load " + upper,
       "ERROR|[" + upper + "] Filename must end in .yaml, .yml, or .ifthen depending on flow control syntax."},
      {":load " + bare,
       "ERROR|[" + bare + "] Filename must end in .yaml, .yml, or .ifthen depending on flow control syntax."},
      {":load", "ERROR|[] Filename must end in .yaml, .yml, or .ifthen depending on flow control syntax."},
  };
  for (const auto& c : cases) {
    CommandSession s;
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run("ifgroup " + c.args);
    ASSERT_TRUE(r.ran()) << c.args;
    // A refused name answers as a failure, with the logged text as its error.
    const bool refused = c.line.starts_with("ERROR|");
    const velk::Value* err = r.value.kind() == velk::Value::Kind::Map ? r.value.asMap().findText("error") : nullptr;
    EXPECT_EQ(bool(err), refused) << c.args << ": " << r.value.repr();
    if (err) {
      EXPECT_EQ("ERROR|" + err->asText(), c.line) << c.args;
    }
    bool seen = false;
    for (const auto& r : cap.records()) seen = seen || r.level + "|" + r.message == c.line;
    EXPECT_TRUE(seen) << c.args << "\n" << cap.joined();
    EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty()) << c.args;
  }
}

// A file that cannot be used is a clear error and creates nothing.
TEST(TriggerFiles, UnusableFilesCreateNothing) {
  ScratchDir scratch;
  fs::create_directories(scratch.dir / "d.yaml");
  const std::string big = scratch.write("big.yaml", std::string(kYaml) + "#" + std::string(1 << 20, 'x') + "\n");
  const std::string latin1 = scratch.write("latin.yaml", std::string(kYaml) + "# caf\xE9\n");
  const std::string locked = scratch.write("locked.ifthen", kFlow);
  fs::permissions(locked, fs::perms::none);
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(scratch.dir / "missing.yaml").string(), "No such file"},
      {(scratch.dir / "d.yaml").string(), "Not a regular file"},
      {big, "File larger than 1 MiB"},
      {latin1, "Not UTF-8 text"},
      {locked, "Cannot read"},
  };
  for (const auto& c : cases) {
    if (c.path == locked && root) continue;  // root reads it anyway
    CommandSession s;
    const velk::RunResult r = s.run("ifgroup :load " + c.path);
    ASSERT_TRUE(r.ran()) << c.path;
    ASSERT_EQ(r.value.kind(), velk::Value::Kind::Map) << c.path << ": " << r.value.repr();
    const velk::Value* err = r.value.asMap().findText("error");
    ASSERT_TRUE(err) << c.path;
    EXPECT_NE(err->asText().find(c.error), std::string::npos) << err->asText();
    EXPECT_NE(err->asText().find(c.path), std::string::npos) << err->asText();
    EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty()) << c.path;
  }
}

// A file its YAML reader refuses is the trader's to mend: the run's error
// names the file and the reason. The flow loader's refusal propagates (the
// HTTP route answers it 400 as unreadable input). Nothing is active either way.
TEST(TriggerFiles, LoaderErrorsPropagate) {
  ScratchDir scratch;
  const std::string flowInYaml = scratch.write("flow.yaml", kFlow);
  const std::string badFlow = scratch.write("bad.ifthen", "a = \"if AAPL bid >: say a\"\nstart: a\n");
  {
    CommandSession s;
    const velk::RunResult r = s.run("ifgroup :load " + flowInYaml);
    ASSERT_TRUE(r.ran());
    ASSERT_EQ(r.value.kind(), velk::Value::Kind::Map) << r.value.repr();
    const velk::Value* err = r.value.asMap().findText("error");
    ASSERT_TRUE(err) << r.value.repr();
    EXPECT_EQ(err->asText().rfind("[" + flowInYaml + "] ", 0), 0u) << err->asText();
    EXPECT_TRUE(s.session().ifthenRuntime->active.empty());
  }
  CommandSession s;
  EXPECT_ANY_THROW(s.run("ifgroup :load " + badFlow));
  EXPECT_TRUE(s.session().ifthenRuntime->active.empty());
}

}  // namespace

// A load cut while a worker reads its file (a stop, here a time limit) ends
// at once; the worker's job goes on to its own end with a text of its own,
// never one the ended run let go of (the sanitizer build sees the difference),
// and nothing is created.
TEST(TriggerFiles, ALoadCutWhileAWorkerReadsItsFileLeavesTheWorkerItsText) {
  ScratchDir scratch;
  std::string yaml = "predicates:\n";
  for (int i = 0; yaml.size() < (size_t{900} << 10); ++i)
    yaml += "  p" + std::to_string(i) + ":\n    if: \"if AAPL bid > " + std::to_string(1000 + i) + ": say p\"\n";
  const std::string file = scratch.write("many.yaml", yaml);
  // The limit that cuts the run while the worker reads depends on the
  // machine's speed (a sanitizer build is slower to reach the worker): the
  // limits grow until one cut falls inside the worker's job.
  bool cutWhileReading = false;
  for (double limit = 0.001; limit < 2 && !cutWhileReading; limit *= 3) {
    CommandSession s;
    EXPECT_THROW(s.run("ifgroup :load " + file, limit), velk::TimeoutError);
    cutWhileReading = velk::detail::workersBusy();  // the run ended before the worker's job
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (velk::detail::workersBusy() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(velk::detail::workersBusy());
    EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty());
  }
  EXPECT_TRUE(cutWhileReading) << "no limit cut the load while the worker read its file";
}
