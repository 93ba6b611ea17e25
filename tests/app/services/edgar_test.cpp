// The EDGAR client's readers (XBRL statement table, company facts, indexes),
// its settings, and the session's paging, document store and worker pool.
#include "app/services/edgar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/services/edgar_dates.h"
#include "app/services/edgar_fixture.h"
#include "app/services/edgar_index.h"
#include "velk/loop.h"
#include "velk/workers.h"

namespace edgar = app::edgar;

namespace {

// A missing cell becomes "-" rather than being skipped, so the result keeps one entry per row and
// can be indexed by row number.
std::vector<std::string> textColumn(const velk::Frame& f, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& v : f.column(name)) out.push_back(velk::Frame::isMissing(v) ? "-" : v.str());
  return out;
}

std::vector<std::string> periodNames(const velk::Frame& f) {
  std::vector<std::string> out;
  for (size_t i = edgar::statementColumns().size(); i < f.columnNames().size(); ++i) out.push_back(f.columnNames()[i]);
  return out;
}

}  // namespace

TEST(EdgarXbrl, StatementTableFromInstanceAndLinkbases) {
  // A second-quarter report has two periods ending on the same day, the quarter and the half year,
  // which the column names must tell apart.
  const edgar::Xbrl q = edgar::readXbrl(edgarfake::quarterlyInstance(2025, 2), edgarfake::presentation(),
                                        edgarfake::labels());
  ASSERT_TRUE(q.hasIncomeStatement);
  EXPECT_EQ(q.fiscalPeriodFocus, "Q2");
  EXPECT_EQ(q.periodEnd, "2025-06-30");
  const velk::Frame& t = q.income;
  // The sixteen descriptive columns, then the periods newest first.
  std::vector<std::string> head(t.columnNames().begin(), t.columnNames().begin() + 16);
  EXPECT_EQ(head, edgar::statementColumns());
  // The end date sorts first, and the quarter stands before the year to date that ends on the same
  // day.
  EXPECT_EQ(periodNames(t), (std::vector<std::string>{"2025-06-30 (Q2)", "2025-06-30 YTD", "2024-06-30 (Q2)",
                                                      "2024-06-30 YTD"}));
  // Presentation order (the arcs' order attribute), the abstract first, the
  // table and line-items nodes left out, breakdown rows after their line.
  EXPECT_EQ(textColumn(t, "label"),
            (std::vector<std::string>{"Income Statement [Abstract]", "Total revenue", "Cloud", "Devices",
                                      "Cost of revenue", "Operating income", "Net income",
                                      "Diluted earnings per share"}));
  // Lines sit at level 1 although the linkbase hangs them three arcs below the abstract, since the
  // two nodes between are not counted. Segment rows go one deeper than their line.
  EXPECT_EQ(textColumn(t, "level"), (std::vector<std::string>{"0", "1", "2", "2", "1", "1", "1", "1"}));
  EXPECT_EQ(textColumn(t, "abstract"),
            (std::vector<std::string>{"True", "False", "False", "False", "False", "False", "False", "False"}));
  EXPECT_EQ(textColumn(t, "dimension_axis")[2], "us-gaap:StatementBusinessSegmentsAxis");
  EXPECT_EQ(textColumn(t, "dimension_member")[2], "acme:CloudMember");
  EXPECT_EQ(textColumn(t, "dimension_member_label")[3], "Devices");
  EXPECT_EQ(textColumn(t, "concept")[2], "us-gaap_Revenues");
  EXPECT_EQ(textColumn(t, "parent_abstract_concept")[1], "us-gaap_IncomeStatementAbstract");
  // revenue(2025, 2) is 1000 + 20 + 200 = 1220 million; the per-share line further down is 1120 /
  // 1000 = 1.12 for the year before.
  EXPECT_EQ(t.at(1, "2025-06-30 (Q2)").asFloat(), 1220e6);
  EXPECT_EQ(t.at(2, "2025-06-30 (Q2)").asFloat(), 30.25e6);
  EXPECT_TRUE(velk::Frame::isMissing(t.at(2, "2025-06-30 YTD")));  // segments only for the quarters
  EXPECT_EQ(t.at(7, "2024-06-30 (Q2)").asFloat(), 1.12);

  // An annual report: fiscal-year columns only.
  const edgar::Xbrl k = edgar::readXbrl(edgarfake::annualInstance(2024), edgarfake::presentation(), edgarfake::labels());
  EXPECT_EQ(periodNames(k.income),
            (std::vector<std::string>{"2024-12-31 (FY)", "2023-12-31 (FY)", "2022-12-31 (FY)"}));
}

TEST(EdgarXbrl, QuarterNumbersFromTheFocusAndMissingPieces) {
  // A third-quarter report whose prior-year quarter is labelled Q3 too.
  const edgar::Xbrl q3 = edgar::readXbrl(edgarfake::quarterlyInstance(2025, 3), edgarfake::presentation(), "");
  // Index 1 is the year to date, so the prior-year quarter is at 2. The instance states a focus of
  // Q3 just once, for the report itself.
  EXPECT_EQ(periodNames(q3.income)[0], "2025-09-30 (Q3)");
  EXPECT_EQ(periodNames(q3.income)[2], "2024-09-30 (Q3)");
  // Without labels a line is named after its concept.
  EXPECT_EQ(textColumn(q3.income, "label")[1], "Revenues");
  // No presentation: no statement; no instance facts: a statement with no rows' figures.
  EXPECT_FALSE(edgar::readXbrl(edgarfake::quarterlyInstance(2025, 3), "", "").hasIncomeStatement);
  // Malformed XML is refused, never read halfway.
  EXPECT_THROW(edgar::readXbrl("<xbrli:xbrl><a>", "", ""), edgar::XbrlError);
  EXPECT_THROW(edgar::readXbrl(edgarfake::quarterlyInstance(2025, 3), "<link:linkbase", ""), edgar::XbrlError);
}

TEST(EdgarXbrl, DocumentTypeDeclarationsAreNeverFollowed) {
  // An external entity and an internal one: neither is expanded into a fact.
  const std::string instance =
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY ext SYSTEM \"file:///etc/hostname\"><!ENTITY big \"12345\">]>"
      "<xbrli:xbrl xmlns:xbrli=\"http://www.xbrl.org/2003/instance\" xmlns:us-gaap=\"g\">"
      "<xbrli:context id=\"c1\"><xbrli:period><xbrli:startDate>2025-01-01</xbrli:startDate>"
      "<xbrli:endDate>2025-03-31</xbrli:endDate></xbrli:period></xbrli:context>"
      "<us-gaap:Revenues contextRef=\"c1\" unitRef=\"u\">&ext;</us-gaap:Revenues>"
      "<us-gaap:CostOfRevenue contextRef=\"c1\" unitRef=\"u\">&big;</us-gaap:CostOfRevenue>"
      "<us-gaap:NetIncomeLoss contextRef=\"c1\" unitRef=\"u\">7</us-gaap:NetIncomeLoss></xbrli:xbrl>";
  // Without a label linkbase the rows carry concept names, which the loop below relies on to find
  // NetIncomeLoss.
  const edgar::Xbrl x = edgar::readXbrl(instance, edgarfake::presentation(), "");
  ASSERT_TRUE(x.hasIncomeStatement);
  const auto periods = periodNames(x.income);
  ASSERT_EQ(periods.size(), 1u);
  const auto labels = textColumn(x.income, "label");
  // The plain 7 shows that the rest of the instance is still read. Every other row must be
  // missing: the two entity-valued lines, and also the abstract and the lines the instance does
  // not state.
  for (size_t r = 0; r < x.income.rows(); ++r) {
    const velk::Value& v = x.income.at(r, periods[0]);
    if (labels[r] == "NetIncomeLoss") {
      EXPECT_EQ(v.asFloat(), 7.0);
    } else {
      EXPECT_TRUE(velk::Frame::isMissing(v)) << labels[r];
    }
  }
}

TEST(EdgarFacts, QuartersNewestFirstWithTheFourthDerived) {
  const edgar::Facts f = edgar::readCompanyFacts(edgarfake::companyFacts());
  EXPECT_EQ(f.entityName, "ACME CORP");
  ASSERT_TRUE(f.income);
  const velk::Frame& t = *f.income;
  std::vector<std::string> cols(t.columnNames().begin() + 6, t.columnNames().end());
  // The data covers 2021 to 2025, which is 20 quarters; the default keeps the newest 16, so the
  // last column is Q1 2022.
  ASSERT_EQ(cols.size(), 16u);
  EXPECT_EQ(cols.front(), "Q4 2025");
  EXPECT_EQ(cols[1], "Q3 2025");
  EXPECT_EQ(cols.back(), "Q1 2022");
  EXPECT_EQ(textColumn(t, "label"), (std::vector<std::string>{"Revenues", "Net Income (Loss) Attributable to Parent",
                                                             "Earnings Per Share, Diluted"}));
  // 100 - (20.5 + 30.25 + 25.1234), in dollars.
  EXPECT_NEAR(t.at(0, "Q4 2025").asFloat(), 24.1266e6, 1e-3);
  EXPECT_EQ(t.at(0, "Q1 2025").asFloat(), 20.5e6);
  // The 2024 year is 0.41 + 0.42 + 0.43 + 0.44 = 1.70, and taking off the first three quarters,
  // 1.26, leaves 0.44.
  EXPECT_NEAR(t.at(2, "Q4 2024").asFloat(), 0.44, 1e-9);

  EXPECT_EQ(edgar::readCompanyFacts(edgarfake::companyFacts(), 4).income->columns(), 10u);
  // Valid JSON without usable facts gives an empty income; text that is broken or is not an object
  // throws.
  EXPECT_FALSE(edgar::readCompanyFacts("{\"facts\":{\"us-gaap\":{}}}").income);
  EXPECT_FALSE(edgar::readCompanyFacts("{\"entityName\":\"X\"}").income);
  EXPECT_THROW(edgar::readCompanyFacts("[1,2"), edgar::FactsError);
  EXPECT_THROW(edgar::readCompanyFacts("[]"), edgar::FactsError);
  // Nesting beyond the reader's depth limit is refused, not recursed into.
  EXPECT_THROW(edgar::readCompanyFacts(std::string(100000, '[') + std::string(100000, ']')), edgar::FactsError);
}

TEST(EdgarFacts, FiscalQuartersOfAnOffsetYear) {
  struct Case {
    std::string end;
    int fyeMonth, fyeDay, year, quarter;
  };
  // With a June year end, 2024-09-30 is the first quarter of the year ending 2025-06-30. Ends a
  // few days past the month still count for the quarter just closed: 2025-01-02 is the fourth
  // quarter of 2024 and 2025-04-03 the first of 2025.
  const Case cases[] = {
      {"2024-09-30", 6, 30, 2025, 1},  {"2024-12-31", 6, 30, 2025, 2}, {"2025-03-31", 6, 30, 2025, 3},
      {"2025-06-30", 6, 30, 2025, 4},  {"2024-12-28", 9, 28, 2025, 1}, {"2024-09-28", 9, 28, 2024, 4},
      {"2025-03-31", 12, 31, 2025, 1}, {"2025-12-31", 12, 31, 2025, 4}, {"2025-01-02", 12, 31, 2024, 4}, {"2025-04-03", 12, 31, 2025, 1},
  };
  for (const auto& c : cases) {
    auto q = edgar::fiscalQuarterOf(*edgar::readDate(c.end), c.fyeMonth, c.fyeDay);
    EXPECT_EQ(q.year, c.year) << c.end;
    EXPECT_EQ(q.quarter, c.quarter) << c.end;
  }
  EXPECT_FALSE(edgar::readDate("2025-3-31"));
  EXPECT_FALSE(edgar::readDate("2025-13-01"));
}

TEST(EdgarIndex, TickersSubmissionsAndFolders) {
  const std::string map = "{\"0\":{\"cik_str\":789019,\"ticker\":\"MSFT\",\"title\":\"MICROSOFT CORP\"},"
                          "\"1\":{\"cik_str\":\"../1\",\"ticker\":\"BAD\",\"title\":\"x\"}}";
  auto msft = edgar::findTicker(map, "msft");
  ASSERT_TRUE(msft);
  EXPECT_EQ(msft->cik, 789019);
  EXPECT_EQ(msft->text(), "MICROSOFT CORP (CIK 0000789019)");
  EXPECT_FALSE(edgar::findTicker(map, "BAD"));  // a CIK that is not digits
  EXPECT_FALSE(edgar::findTicker(map, "NOPE"));
  EXPECT_THROW(edgar::findTicker("[]", "MSFT"), std::runtime_error);

  edgarfake::Edgar fake;
  // The last argument goes with the shape of the text: true for the first document with its
  // filings wrapper, false for a bare older page. Without annual2025 the recent block has seven
  // filings.
  auto top = edgar::readSubmissions(fake.docs["/submissions/CIK0000001234.json"], 1234, true);
  ASSERT_EQ(top.filings.size(), 7u);
  EXPECT_EQ(top.filings[0].form, "10-Q");
  EXPECT_EQ(top.filings[0].reportDate, "2025-09-30");
  EXPECT_EQ(top.older, std::vector<std::string>{"CIK0000001234-submissions-001.json"});
  auto older = edgar::readSubmissions(fake.docs["/submissions/CIK0000001234-submissions-001.json"], 1234, false);
  ASSERT_EQ(older.filings.size(), 1u);
  EXPECT_EQ(older.filings[0].form, "10-K");

  auto files = edgar::readFolderIndex(fake.docs["/Archives/edgar/data/1234/000000123425000030/index.json"]);
  EXPECT_EQ(files.instance, "acme-2025-09-30_htm.xml");
  EXPECT_EQ(files.presentation, "acme-2025-09-30_pre.xml");
  EXPECT_EQ(files.labels, "acme-2025-09-30_lab.xml");
  // With no _htm.xml the instance is the XML file left over after the summary, the linkbase and
  // the name with a path in it are passed by.
  auto plain = edgar::readFolderIndex(
      "{\"directory\":{\"item\":[{\"name\":\"FilingSummary.xml\"},{\"name\":\"../x.xml\"},{\"name\":\"a_cal.xml\"},"
      "{\"name\":\"acme-20101231.xml\"}]}}");
  EXPECT_EQ(plain.instance, "acme-20101231.xml");
  for (const char* bad : {"", "..", "../a", "a/b", ".hidden", "a b", "a%2f", "a?b"}) EXPECT_FALSE(edgar::safeName(bad)) << bad;
  EXPECT_TRUE(edgar::safeName("0000950170-24-118967"));
}

// These variables belong to the whole process, so they are unset at the end; otherwise later tests
// that read the environment would see them.
TEST(EdgarSettings, FromTheEnvironment) {
  ::setenv("KORVANE_SEC_IDENTITY", "A Trader a@example.com", 1);
  ::setenv("KORVANE_SEC_URL", "http://127.0.0.1:1/", 1);
  ::setenv("KORVANE_SEC_TIMEOUT", "7.5", 1);
  auto s = edgar::Settings::fromEnv();
  EXPECT_TRUE(s.identityUsable());
  // The trailing slash is cut, so a path that begins with one can be appended. The data host keeps
  // its default, because KORVANE_SEC_URL sets the www address alone.
  EXPECT_EQ(s.wwwUrl, "http://127.0.0.1:1");
  EXPECT_EQ(s.dataUrl, "https://data.sec.gov");
  EXPECT_EQ(s.timeoutSeconds, 7.5);
  ::setenv("KORVANE_SEC_TIMEOUT", "soon", 1);
  EXPECT_EQ(edgar::Settings::fromEnv().timeoutSeconds, 120);
  // The identity becomes the User-Agent header, so it needs an address and must hold no line
  // break, which would begin a new header line.
  for (const char* bad : {"", "no address", "a@b\r\nX-Injected: 1"}) {
    ::setenv("KORVANE_SEC_IDENTITY", bad, 1);
    EXPECT_FALSE(edgar::Settings::fromEnv().identityUsable()) << bad;
  }
  for (const char* n : {"KORVANE_SEC_IDENTITY", "KORVANE_SEC_URL", "KORVANE_SEC_TIMEOUT"}) ::unsetenv(n);
  EXPECT_FALSE(edgar::Settings::fromEnv().identityUsable());
  EXPECT_EQ(edgar::Settings::fromEnv().wwwUrl, "https://www.sec.gov");
}

TEST(EdgarSession, PagesOnDemandKeepsDocumentsAndReadsLargeOnesOnAWorker) {
  edgarfake::Edgar fake;
  // Pad the company facts beyond the worker threshold.
  std::string& facts = fake.docs["/api/xbrl/companyfacts/CIK0000001234.json"];
  // Position 1 is just inside the opening brace, so the text stays one JSON object with an extra
  // key that changes no figure.
  facts.insert(1, "\"padding\":\"" + std::string(edgar::kWorkerThreshold + 10, 'x') + "\",");
  fake::HttpServer server(velk::ioContext(), [&](const fake::Seen& s) { return fake.answer(s); });
  edgar::Settings settings;
  settings.identity = "T t@example.com";
  settings.wwwUrl = settings.dataUrl = server.url();
  settings.maxPerSecond = 0;

  // The settings come in by value, so the coroutine frame holds its own copy. The lambda captures
  // nothing, as captures would live in the lambda object and not in the frame.
  auto work = [](edgar::Settings settings) -> velk::Awaitable<std::string> {
    auto ex = co_await boost::asio::this_coro::executor;
    edgar::Session s(ex, settings);
    edgar::Company c = co_await s.company("ACME");
    std::shared_ptr<edgar::FilingList> tenK = co_await s.getFilings(c, "10-K", false);
    std::string out;
    std::optional<edgar::Filing> first = co_await tenK->at(0);
    // Two requests so far: the ticker map and the first submissions document, whose recent block
    // already holds the FY2024 report.
    out += first->reportDate + " sent=" + std::to_string(s.requestsSent()) + ";";
    std::optional<edgar::Filing> second = co_await tenK->at(1);  // only on the older page
    out += second->reportDate + " sent=" + std::to_string(s.requestsSent()) + ";";
    std::optional<edgar::Filing> none = co_await tenK->at(2);
    out += none ? "more;" : "end;";
    std::shared_ptr<edgar::FilingList> tenQ = co_await s.getFilings(c, "10-Q", true);
    // Amendments are included here, so the list runs Q3, Q2, then the amended Q1 report at index
    // 2.
    std::optional<edgar::Filing> amended = co_await tenQ->at(2);
    out += amended->form + ";";
    std::shared_ptr<const edgar::Xbrl> x1 = co_await s.xbrl(*first);
    const size_t before = s.requestsSent();
    // The same pointer and an unchanged request count show that the parsed result is kept, not
    // just the downloaded text.
    std::shared_ptr<const edgar::Xbrl> x2 = co_await s.xbrl(*first);
    out += (x1 == x2 && s.requestsSent() == before) ? "kept;" : "refetched;";
    std::shared_ptr<const edgar::Facts> f = co_await s.facts(c);
    out += f && f->income ? std::to_string(f->income->columns()) + " columns;" : "no facts;";
    // No document exists for CIK 999; the 404 comes back as a null pointer, not as an exception.
    c.cik = 999;
    std::shared_ptr<const edgar::Facts> missing = co_await s.facts(c);
    out += missing ? "facts" : "none";
    co_return out;
  };
  const std::string got = velk::runUntilComplete(work(settings));
  // The 22 columns are the 6 descriptive ones and 16 quarters.
  EXPECT_EQ(got, "2024-12-31 sent=2;2023-12-31 sent=3;end;10-Q/A;kept;22 columns;none");
  EXPECT_EQ(server.seen.front().header("User-Agent"), "T t@example.com");
}

TEST(Workers, RunOnAWorkerThreadAndResumeOnTheLoop) {
  auto work = []() -> velk::Awaitable<std::string> {
    // Taken before the first co_await, while the coroutine still runs on the loop's thread.
    const auto loop = std::this_thread::get_id();
    auto fn = [] { return std::this_thread::get_id(); };
    std::thread::id worker = co_await velk::runOnWorker(fn);
    const bool resumedOnLoop = std::this_thread::get_id() == loop;
    std::string failure;
    try {
      // Without the stated int, a body that only throws would be deduced as void. The exception
      // has to cross back from the worker and surface at co_await.
      auto failing = []() -> int { throw std::runtime_error("boom"); };
      co_await velk::runOnWorker(failing);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    co_return std::string(worker != loop ? "worker" : "loop") + (resumedOnLoop ? " resumed" : " elsewhere") + " " +
        failure;
  };
  // Each word stands for one check: fn ran on another thread, the coroutine came back to the
  // loop's thread, and the worker's exception arrived.
  EXPECT_EQ(velk::runUntilComplete(work()), "worker resumed boom");
}
