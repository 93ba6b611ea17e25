// The settings loader: which `.env` wins, defaults, conversions, refusals.
#include "entry/config.h"

#include <gtest/gtest.h>

#include "entry/home_fixture.h"
#include "velk/log.h"

namespace fs = std::filesystem;
using entrytest::home;
using entrytest::writeFile;

namespace {

const char* kVars[] = {"KORVANE_IBKR_ACCOUNT_ID", "KORVANE_IBKR_HOST", "KORVANE_IBKR_PORT",
                       "KORVANE_IBKR_CLIENT_ID", "KORVANE_REFRESH", "KORVANE_DATA_DIR"};

class GetConfig : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  void clean() {
    for (const char* v : kVars) unsetenv(v);
    std::error_code ec;
    fs::remove_all(".env", ec);
    fs::remove_all(entry::CONFIG_DIR() / ".env", ec);
  }
};

}  // namespace

TEST_F(GetConfig, DefaultsAndHandOverTexts) {
  EXPECT_EQ(entry::CONFIG_DIR(), home() / ".korvane");
  setenv("KORVANE_IBKR_ACCOUNT_ID", "DU1", 1);
  entry::Config c = entry::get_config();
  EXPECT_EQ(c.ACCOUNT_ID, "DU1");
  EXPECT_EQ(c.HOST, "127.0.0.1");
  EXPECT_EQ(c.PORT, 4001);
  EXPECT_EQ(c.CLIENT_ID, 0);
  EXPECT_EQ(entry::floatText(c.REFRESH), "3.33");
  EXPECT_EQ(entry::floatText(2.0), "2.0");
}

TEST_F(GetConfig, MissingAccountIdIsRefused) {
  velk::log::Capture cap;
  try {
    entry::get_config();
    FAIL() << "no refusal";
  } catch (const entry::ExitRequest& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(cap.joined().find("ERROR|Please provide KORVANE_IBKR_ACCOUNT_ID"), std::string::npos);
  setenv("KORVANE_IBKR_ACCOUNT_ID", "", 1);  // empty text passes
  EXPECT_EQ(entry::get_config().ACCOUNT_ID, "");
}

TEST_F(GetConfig, FirstExistingEnvFileWinsWithOverride) {
  setenv("KORVANE_IBKR_ACCOUNT_ID", "SHELL", 1);
  writeFile(entry::CONFIG_DIR() / ".env", "KORVANE_IBKR_ACCOUNT_ID=FROMCONFIG\nKORVANE_IBKR_CLIENT_ID=9\n");
  EXPECT_EQ(entry::get_config().ACCOUNT_ID, "FROMCONFIG");  // override on
  unsetenv("KORVANE_IBKR_CLIENT_ID");
  writeFile(".env", "KORVANE_REFRESH=2\n");
  setenv("KORVANE_IBKR_ACCOUNT_ID", "SHELL", 1);
  entry::Config c = entry::get_config();
  EXPECT_EQ(c.ACCOUNT_ID, "SHELL");  // the configuration directory's file is not consulted
  EXPECT_EQ(c.CLIENT_ID, 0);
  EXPECT_EQ(entry::floatText(c.REFRESH), "2.0");
  fs::remove(".env");
  fs::create_directory(".env");  // a directory: nothing loaded, nothing else tried
  setenv("KORVANE_IBKR_ACCOUNT_ID", "SHELL", 1);
  EXPECT_EQ(entry::get_config().ACCOUNT_ID, "SHELL");
}

TEST_F(GetConfig, ConversionFailures) {
  setenv("KORVANE_IBKR_ACCOUNT_ID", "DU1", 1);
  struct Case {
    const char* var;
    const char* text;
    bool ok;
  } cases[] = {
      {"KORVANE_IBKR_PORT", "abc", false}, {"KORVANE_IBKR_PORT", "", false},   {"KORVANE_IBKR_PORT", " 4002 ", true},
      {"KORVANE_IBKR_CLIENT_ID", "1.5", false}, {"KORVANE_IBKR_CLIENT_ID", "-3", true},
      {"KORVANE_REFRESH", "abc", false}, {"KORVANE_REFRESH", "0x10", false}, {"KORVANE_REFRESH", "1e1", true},
  };
  for (const auto& c : cases) {
    setenv(c.var, c.text, 1);
    if (c.ok) {
      EXPECT_NO_THROW(entry::get_config()) << c.var << "=" << c.text;
    } else {
      EXPECT_THROW(entry::get_config(), std::invalid_argument) << c.var << "=" << c.text;
    }
    unsetenv(c.var);
  }
}

TEST_F(GetConfig, StartupFillsDefaultsOnlyWhenAbsent) {
  unsetenv("LOGURU_LEVEL");
  entry::startupEnvironment();
  EXPECT_STREQ(std::getenv("LOGURU_LEVEL"), "INFO");
  EXPECT_EQ(fs::path(std::getenv("KORVANE_DATA_DIR")), home() / ".korvane");
  setenv("KORVANE_DATA_DIR", "~/elsewhere", 1);
  entry::startupEnvironment();
  EXPECT_STREQ(std::getenv("KORVANE_DATA_DIR"), "~/elsewhere");  // kept, not expanded
  // Set but empty is unset: the default, not the working directory.
  setenv("KORVANE_DATA_DIR", "", 1);
  entry::startupEnvironment();
  EXPECT_EQ(fs::path(std::getenv("KORVANE_DATA_DIR")), home() / ".korvane");
}
