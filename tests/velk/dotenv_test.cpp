// The settings-file reader against python-dotenv's reading of the same texts.
#include "velk/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "velk/log.h"

namespace {

namespace fs = std::filesystem;
using velk::dotenv::Entries;
using velk::dotenv::Entry;
using velk::dotenv::Options;

std::optional<std::string> fakeEnv(const std::string& name) {
  static const std::map<std::string, std::string> env{{"HOMEX", "/home/u"}, {"SHARED", "from-env"}};
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

Options fakeOptions(bool override = true) {
  Options o;
  o.override = override;
  o.env = fakeEnv;
  return o;
}

struct Case {
  const char* text;
  Entries want;
};

// Expected values are what python-dotenv 1.x's dotenv_values gives.
const Case kCases[] = {
    {"A=1", {{"A", "1"}}},
    {"export B=2", {{"B", "2"}}},
    {"exportC=3", {{"exportC", "3"}}},
    {"  D = spaced value   ", {{"D", "spaced value"}}},
    {"E=a#b", {{"E", "a#b"}}},
    {"F=a #comment", {{"F", "a"}}},
    {"LL=#notcomment", {{"LL", "#notcomment"}}},
    {"T=1 2", {{"T", "1 2"}}},
    {"G='single \\' quote' # c", {{"G", "single ' quote"}}},
    {"H=\"dq \\n \\t \\\\ \\\" \\x\"", {{"H", "dq \n \t \\ \" \\x"}}},
    {"I='no \\n escape'", {{"I", "no \\n escape"}}},
    {"J", {{"J", std::nullopt}}},
    {"K=", {{"K", ""}}},
    {"KK=\"\"", {{"KK", ""}}},
    {"L=${HOMEX}/x", {{"L", "/home/u/x"}}},
    {"M=${NOPE:-fallback}", {{"M", "fallback"}}},
    {"N=${NOPE}", {{"N", ""}}},
    {"Y=${A:bad}", {{"Y", "${A:bad}"}}},
    {"II='${HOMEX}'", {{"II", "/home/u"}}},
    {"O=x\nP=${O}y", {{"O", "x"}, {"P", "xy"}}},
    {"J\nP=[${J}]", {{"J", std::nullopt}, {"P", "[]"}}},
    {"'Q R'=quoted key", {{"Q R", "quoted key"}}},
    {"S=\"multi\nline\"", {{"S", "multi\nline"}}},
    {"U=\"x\" junk\nV=ok", {{"V", "ok"}}},
    {"=bad\nW=good", {{"W", "good"}}},
    {"X=1\nZ=0\nX=2", {{"X", "2"}, {"Z", "0"}}},
    {"Z='a\\'", {{"Z", "a\\"}}},
    {"AA=\"a\\\\\"\nBB=2", {{"AA", "a\\"}, {"BB", "2"}}},
    {"CC=\"unterminated\nDD=1", {{"DD", "1"}}},
    {"#comment\nFF=1 # tail", {{"FF", "1"}}},
    {"GG=a\r\nHH=b\rII=c", {{"GG", "a"}, {"HH", "b"}, {"II", "c"}}},
    {"JJ  =  x", {{"JJ", "x"}}},
    {"", {}},
    {"\n\n   \n", {}},
};

TEST(Dotenv, ReadsLikePythonDotenv) {
  for (const auto& c : kCases) {
    EXPECT_EQ(velk::dotenv::values(c.text, fakeOptions()), c.want) << c.text;
  }
}

TEST(Dotenv, ReportsUnreadableStatementsByLineWithoutTheirText) {
  auto parsed = velk::dotenv::parse("A=1\n\n=secretvalue\nB=\"x\" trailing\nC=3");
  EXPECT_EQ(parsed.badLines, (std::vector<int>{3, 4}));
  EXPECT_EQ(parsed.entries, (Entries{{"A", "1"}, {"C", "3"}}));

  velk::log::Capture capture;
  velk::dotenv::values("=secretvalue", fakeOptions());
  EXPECT_EQ(capture.texts().size(), 1u);
  EXPECT_EQ(capture.joined().find("secretvalue"), std::string::npos);
}

TEST(Dotenv, OverrideDecidesWhetherTheFileOrTheEnvironmentWinsInExpansion) {
  const char* text = "SHARED=from-file\nR=${SHARED}";
  EXPECT_EQ(velk::dotenv::get(velk::dotenv::values(text, fakeOptions(true)), "R"), "from-file");
  EXPECT_EQ(velk::dotenv::get(velk::dotenv::values(text, fakeOptions(false)), "R"), "from-env");
  Options raw = fakeOptions();
  raw.interpolate = false;
  EXPECT_EQ(velk::dotenv::get(velk::dotenv::values(text, raw), "R"), "${SHARED}");
}

TEST(Dotenv, NonAsciiAndLongInputDoNotBreakTheReader) {
  std::string longValue(10000, 'x');
  auto e = velk::dotenv::values("K=" + longValue + "\nNAME=Zürich ✓", fakeOptions());
  EXPECT_EQ(velk::dotenv::get(e, "K"), longValue);
  EXPECT_EQ(velk::dotenv::get(e, "NAME"), "Zürich ✓");
  EXPECT_NO_THROW(velk::dotenv::values(std::string(5000, '\'') + std::string(5000, '"') + "${${${", fakeOptions()));
}

class DotenvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dotenv_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a" / "b");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::unsetenv("DOTENV_TEST_KEEP");
    ::unsetenv("DOTENV_TEST_NEW");
  }
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path dir_;
};

TEST_F(DotenvFiles, MissingFileOrDirectoryGivesNothing) {
  EXPECT_TRUE(velk::dotenv::readFile(dir_ / "none").empty());
  fs::create_directory(dir_ / ".env");
  EXPECT_TRUE(velk::dotenv::readFile(dir_ / ".env").empty());
  EXPECT_FALSE(velk::dotenv::load(dir_ / ".env", true));
}

TEST_F(DotenvFiles, LoadRespectsOverride) {
  write(dir_ / ".env", "DOTENV_TEST_KEEP=file\nDOTENV_TEST_NEW=new\nBARE_ONLY\n");
  ::setenv("DOTENV_TEST_KEEP", "shell", 1);
  EXPECT_TRUE(velk::dotenv::load(dir_ / ".env", false));
  EXPECT_STREQ(std::getenv("DOTENV_TEST_KEEP"), "shell");
  EXPECT_STREQ(std::getenv("DOTENV_TEST_NEW"), "new");
  EXPECT_EQ(std::getenv("BARE_ONLY"), nullptr);
  EXPECT_TRUE(velk::dotenv::load(dir_ / ".env", true));
  EXPECT_STREQ(std::getenv("DOTENV_TEST_KEEP"), "file");
}

TEST_F(DotenvFiles, FindWalksUpToTheNearestFile) {
  EXPECT_FALSE(velk::dotenv::find(dir_ / "a" / "b", ".env-dotenv-test-absent"));
  write(dir_ / "a" / ".env", "X=1");
  EXPECT_EQ(velk::dotenv::find(dir_ / "a" / "b"), dir_ / "a" / ".env");
  write(dir_ / "a" / "b" / ".env", "X=2");
  EXPECT_EQ(velk::dotenv::find(dir_ / "a" / "b"), dir_ / "a" / "b" / ".env");
}

}  // namespace
