/*
 * Reads EDGAR through a Session whose requests all pass through fetch, which looks in the
 * session's document store, waits for the process-wide rate limit, sends the GET and stores the
 * body on a 200. The other calls build a URL, await fetch and hand the text to a reader, which
 * runs on a worker thread when the input is large, except for the folder index. Parsed submission
 * pages and XBRL results are kept as well. A FilingList loads older pages through a raw pointer to
 * its Session, so the Session must outlive it.
 */
#include "app/services/edgar.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include <boost/asio/this_coro.hpp>

#include "app/services/edgar_index.h"
#include "velk/httpclient.h"
#include "velk/loop.h"
#include "velk/pyfloat.h"
#include "velk/workers.h"

namespace app::edgar {

namespace {

using Clock = std::chrono::steady_clock;

// Requests sent in the last second, for every session of the process (all on
// the loop's thread).
std::deque<Clock::time_point>& recentRequests() {
  // Shared by all sessions without a lock, hence the single-thread rule. Times are appended in
  // order, so the front is the oldest, which awaitTurn relies on.
  static std::deque<Clock::time_point> sent;
  return sent;
}

// A sliding one-second window: with a limit of 10 and ten sends, the oldest 0.3 s ago, the caller
// sleeps 0.7 s and looks again. Zero or a negative limit turns the waiting off.
boost::asio::awaitable<void> awaitTurn(int maxPerSecond) {
  if (maxPerSecond <= 0) co_return;
  auto& sent = recentRequests();
  // Checked again after each sleep, because another coroutine may have taken the freed slot
  // meanwhile.
  for (;;) {
    const auto now = Clock::now();
    while (!sent.empty() && now - sent.front() >= std::chrono::seconds(1)) sent.pop_front();
    if (sent.size() < static_cast<size_t>(maxPerSecond)) break;
    const auto wait = std::chrono::duration<double>(sent.front() + std::chrono::seconds(1) - now).count();
    co_await velk::sleep(wait);
  }
  // Nothing suspends between the check and this line, so no other coroutine on the thread can take
  // the same slot.
  sent.push_back(Clock::now());
}

// Pads to ten digits, 320193 becoming "0000320193", for the submissions and company facts
// addresses; the archive folder in xbrl() uses the unpadded number.
std::string cikDigits(int64_t cik) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%010lld", static_cast<long long>(cik));
  return buf;
}

std::string withoutDashes(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '-') out += c;
  return out;
}

// Runs a reader on a worker thread when its input is large.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> readMaybeOnWorker(size_t bytes, F fn) {
  // `fn` may run on another thread after the caller has suspended, so it must own its input; the
  // callers capture shared pointers by value.
  return velk::runOnWorkerWhenLarge(bytes, std::move(fn), kWorkerThreshold);
}

// Compares whole names: "10-K" keeps "10-K" and, with amendments, "10-K/A", but not "10-K405".
bool keeps(const Filing& f, const std::string& form, bool amendments) {
  return f.form == form || (amendments && f.form == form + "/A");
}

}  // namespace

// Trailing slashes are cut from both base addresses because the paths appended later start with
// one.
Settings Settings::fromEnv() {
  Settings s;
  if (const char* v = std::getenv("KORVANE_SEC_IDENTITY")) s.identity = v;
  if (const char* v = std::getenv("KORVANE_SEC_URL"); v && *v) s.wwwUrl = v;
  if (const char* v = std::getenv("KORVANE_SEC_DATA_URL"); v && *v) s.dataUrl = v;
  if (const char* v = std::getenv("KORVANE_SEC_CA_FILE"); v && *v) s.caFile = v;
  if (const char* v = std::getenv("KORVANE_SEC_TIMEOUT"); v && *v) {
    // Text that gives no number, zero, negatives, NaN and values from 1e9 up all leave the default
    // of 120.
    if (auto t = velk::readPyFloat(v); t && *t > 0 && *t < 1e9) s.timeoutSeconds = *t;
  }
  while (!s.wwwUrl.empty() && s.wwwUrl.back() == '/') s.wwwUrl.pop_back();
  while (!s.dataUrl.empty() && s.dataUrl.back() == '/') s.dataUrl.pop_back();
  return s;
}

bool Settings::identityUsable() const {
  if (identity.find('@') == std::string::npos) return false;
  // A line break would end the User-Agent header early. The cast keeps UTF-8 bytes above 0x7f from
  // looking negative where char is signed, so they are allowed.
  for (char c : identity)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

struct Session::Impl {
  velk::http::Client client;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> documents;
  std::unordered_map<std::string, std::shared_ptr<const SubmissionsPage>> pages;
  // Keyed by accession number; a stored nullptr records that the filing has no XBRL.
  std::unordered_map<std::string, std::shared_ptr<const Xbrl>> xbrls;
  size_t sent = 0;
  Impl(boost::asio::any_io_executor ex, const Settings& s) : client(ex, options(s)) {}
  static velk::http::ClientOptions options(const Settings& s) {
    velk::http::ClientOptions o;
    o.caFile = s.caFile;
    o.timeouts.read = std::chrono::milliseconds(60000);
    return o;
  }
};

// impl_ is declared before settings_ and so is initialised first, while `settings` is still whole;
// swapping the two members would give Impl a moved-from object.
Session::Session(boost::asio::any_io_executor ex, Settings settings)
    : impl_(std::make_unique<Impl>(ex, settings)), settings_(std::move(settings)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Session::~Session() = default;

size_t Session::requestsSent() const { return impl_->sent; }

boost::asio::awaitable<std::shared_ptr<const std::string>> Session::fetch(std::string url) {
  // A hit neither waits for a turn nor counts as a request.
  if (auto hit = impl_->documents.find(url); hit != impl_->documents.end()) co_return hit->second;
  co_await awaitTurn(settings_.maxPerSecond);
  velk::http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", settings_.identity}, {"Accept", "application/json, application/xml, */*"}};
  // Counted before the await, so requests that fail are included.
  ++impl_->sent;
  velk::http::Response res = co_await impl_->client.fetch(std::move(req));
  if (res.status != 200) {
    // Keeps only the path for the message, skipping the three characters of "://" to find the
    // first slash after the host.
    std::string path = url;
    if (size_t scheme = path.find("://"); scheme != std::string::npos)
      if (size_t slash = path.find('/', scheme + 3); slash != std::string::npos) path = path.substr(slash);
    throw StatusError(res.status, "SEC EDGAR answered " + std::to_string(res.status) + " for " + path);
  }
  auto body = std::make_shared<const std::string>(std::move(res.body));
  // Reached only on a 200, so an address that failed is requested again next time.
  impl_->documents.emplace(std::move(url), body);
  co_return body;
}

boost::asio::awaitable<Company> Session::company(std::string ticker) {
  std::shared_ptr<const std::string> map = co_await fetch(settings_.wwwUrl + "/files/company_tickers.json");
  auto read = [map, ticker] { return findTicker(*map, ticker); };
  boost::asio::awaitable<std::optional<Company>> reading = readMaybeOnWorker(map->size(), std::move(read));
  std::optional<Company> c = co_await std::move(reading);
  if (!c) throw std::runtime_error("SEC lists no company with the ticker " + ticker);
  co_return *c;
}

namespace {
// `top` is passed on to readSubmissions but is not part of the cache key, so one URL must always
// be asked for with the same value: true for the company's main file, false for older pages.
boost::asio::awaitable<std::shared_ptr<const SubmissionsPage>> submissionsPage(
    Session& s, std::unordered_map<std::string, std::shared_ptr<const SubmissionsPage>>& pages, std::string url,
    int64_t cik, bool top) {
  if (auto hit = pages.find(url); hit != pages.end()) co_return hit->second;
  std::shared_ptr<const std::string> doc = co_await s.fetch(url);
  auto read = [doc, cik, top] { return readSubmissions(*doc, cik, top); };
  boost::asio::awaitable<SubmissionsPage> reading = readMaybeOnWorker(doc->size(), std::move(read));
  SubmissionsPage page = co_await std::move(reading);
  auto shared = std::make_shared<const SubmissionsPage>(std::move(page));
  pages.emplace(std::move(url), shared);
  co_return shared;
}
}  // namespace

boost::asio::awaitable<std::shared_ptr<FilingList>> Session::getFilings(Company company, std::string form,
                                                                         bool amendments) {
  const std::string url = settings_.dataUrl + "/submissions/CIK" + cikDigits(company.cik) + ".json";
  std::shared_ptr<const SubmissionsPage> top = co_await submissionsPage(*this, impl_->pages, url, company.cik, true);
  auto list = std::make_shared<FilingList>();
  list->session_ = this;
  list->company_ = company;
  list->form_ = form;
  list->amendments_ = amendments;
  for (const Filing& f : top->filings)
    if (keeps(f, form, amendments)) list->loaded_.push_back(f);
  // Only the names of the older files are copied here; FilingList::at fetches them when an index
  // reaches past loaded_.
  list->pages_ = top->older;
  co_return list;
}

boost::asio::awaitable<std::optional<Filing>> FilingList::at(size_t i) {
  // A loop, because a page may hold no filing of the wanted form; it ends once index i is loaded
  // or the pages run out.
  while (i >= loaded_.size() && nextPage_ < pages_.size()) {
    const std::string url = session_->settings_.dataUrl + "/submissions/" + pages_[nextPage_++];
    std::shared_ptr<const SubmissionsPage> page =
        co_await submissionsPage(*session_, session_->impl_->pages, url, company_.cik, false);
    for (const Filing& f : page->filings)
      if (keeps(f, form_, amendments_)) loaded_.push_back(f);
  }
  if (i >= loaded_.size()) co_return std::nullopt;
  co_return loaded_[i];
}

boost::asio::awaitable<std::shared_ptr<const Xbrl>> Session::xbrl(Filing filing) {
  if (auto hit = impl_->xbrls.find(filing.accession); hit != impl_->xbrls.end()) co_return hit->second;
  const std::string folder = settings_.wwwUrl + "/Archives/edgar/data/" + std::to_string(filing.cik) + "/" +
                             withoutDashes(filing.accession) + "/";
  std::shared_ptr<const std::string> index;
  bool missing = false;
  try {
    index = co_await fetch(folder + "index.json");
  } catch (const StatusError& e) {
    // A 404 means there is no index and so no XBRL. Other statuses go to the caller and leave
    // nothing in xbrls, so a later call tries again.
    if (e.status != 404) throw;
    missing = true;
  }
  std::shared_ptr<const Xbrl> result;
  FolderFiles files;
  // `index` is null after a 404; `files` then stays at its defaults.
  if (!missing) files = readFolderIndex(*index);
  if (!files.instance.empty()) {
    std::shared_ptr<const std::string> instance = co_await fetch(folder + files.instance);
    // Stands in for a presentation or label file the folder does not list, so readXbrl gets three
    // texts in either case.
    auto empty = std::make_shared<const std::string>();
    std::shared_ptr<const std::string> pre = empty, lab = empty;
    if (!files.presentation.empty()) pre = co_await fetch(folder + files.presentation);
    if (!files.labels.empty()) lab = co_await fetch(folder + files.labels);
    const size_t bytes = instance->size() + pre->size() + lab->size();
    auto read = [instance, pre, lab] { return readXbrl(*instance, *pre, *lab); };
    boost::asio::awaitable<Xbrl> reading = readMaybeOnWorker(bytes, std::move(read));
    Xbrl x = co_await std::move(reading);
    result = std::make_shared<const Xbrl>(std::move(x));
  }
  // Stores nullptr too, which spares a second look at a filing without XBRL.
  impl_->xbrls.emplace(filing.accession, result);
  co_return result;
}

// The parsed facts are not kept: a repeated call finds the text in the document store but parses
// it again.
boost::asio::awaitable<std::shared_ptr<const Facts>> Session::facts(Company company) {
  std::shared_ptr<const std::string> doc;
  try {
    doc = co_await fetch(settings_.dataUrl + "/api/xbrl/companyfacts/CIK" + cikDigits(company.cik) + ".json");
  } catch (const StatusError& e) {
    if (e.status != 404) throw;
  }
  if (!doc) co_return nullptr;
  auto read = [doc] { return readCompanyFacts(*doc); };
  boost::asio::awaitable<Facts> reading = readMaybeOnWorker(doc->size(), std::move(read));
  Facts f = co_await std::move(reading);
  co_return std::make_shared<const Facts>(std::move(f));
}

}  // namespace app::edgar
