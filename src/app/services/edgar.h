// SEC EDGAR over HTTPS: the company behind a ticker, its filings by form
// (newest first, older pages fetched only when a walk reaches them), a
// filing's XBRL income statement and the company facts. One Session serves
// one request: what it fetched is kept for that request only. At most
// `maxPerSecond` requests a second leave the process (SEC's fair-access rule).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/services/edgar_facts.h"
#include "app/services/edgar_records.h"
#include "app/services/edgar_xbrl.h"

namespace app::edgar {

// Where EDGAR is reached, read at every call of fromEnv():
//   KORVANE_SEC_IDENTITY   the User-Agent SEC asks for ("Name name@example.com")
//   KORVANE_SEC_URL        www.sec.gov's base address (ticker map, archives)
//   KORVANE_SEC_DATA_URL   data.sec.gov's base address (submissions, facts)
//   KORVANE_SEC_CA_FILE    a PEM bundle in place of the system CA store
//   KORVANE_SEC_TIMEOUT    seconds one whole request may take (120)
struct Settings {
  std::string identity;
  std::string wwwUrl = "https://www.sec.gov";
  std::string dataUrl = "https://data.sec.gov";
  std::string caFile;
  double timeoutSeconds = 120;
  int maxPerSecond = 10;
  static Settings fromEnv();
  // A name and an e-mail address: holds an "@" and no control character.
  bool identityUsable() const;
};

// A document SEC answered with something other than 200.
struct StatusError : std::runtime_error {
  StatusError(int status, const std::string& what) : std::runtime_error(what), status(status) {}
  int status;
};

class Session;

// A company's filings of one form, newest first, read page by page.
class FilingList {
 public:
  // The i-th filing, none past the end; fetches older pages as needed.
  boost::asio::awaitable<std::optional<Filing>> at(size_t i);

 private:
  friend class Session;
  Session* session_ = nullptr;
  Company company_;
  std::string form_;
  bool amendments_ = true;
  std::vector<Filing> loaded_;
  std::vector<std::string> pages_;  // older submission files not read yet, in order
  size_t nextPage_ = 0;
};

class Session {
 public:
  Session(boost::asio::any_io_executor ex, Settings settings);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Settings& settings() const { return settings_; }

  // The company of an upper-case ticker; throws when SEC lists none.
  boost::asio::awaitable<Company> company(std::string ticker);
  // Filings of `form`; with `amendments`, its "/A" filings too.
  boost::asio::awaitable<std::shared_ptr<FilingList>> getFilings(Company company, std::string form,
                                                                 bool amendments = true);
  // The filing's XBRL, nullptr when the filing has none.
  boost::asio::awaitable<std::shared_ptr<const Xbrl>> xbrl(Filing filing);
  // The company facts; nullptr when SEC has none for the company.
  boost::asio::awaitable<std::shared_ptr<const Facts>> facts(Company company);

  // One GET through the rate limit and the request's document store.
  boost::asio::awaitable<std::shared_ptr<const std::string>> fetch(std::string url);
  size_t requestsSent() const;

 private:
  friend class FilingList;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Settings settings_;
};

// Documents above this size are read on a worker thread.
constexpr size_t kWorkerThreshold = 1u << 20;

}  // namespace app::edgar
