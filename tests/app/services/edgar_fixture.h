// A small hand-made EDGAR for tests: the ticker map, ACME's submissions (a
// recent block and one older page), per-filing XBRL (instance, presentation
// and label linkbases) and company facts, served by fake::HttpServer.
//
// ACME (CIK 1234) keeps calendar fiscal years. Its filings, newest first:
//   recent: [10-K FY2025 when `annual2025`] 10-Q Q3 2025, 8-K, 10-Q Q2 2025,
//           10-Q/A Q1 2025, 10-Q Q1 2025, 4, 10-K FY2024
//   older page: 10-K FY2023
// Segment figures (millions) on the business-segment axis:
//   Cloud   2025: Q1 20.5, Q2 30.25, Q3 25.1234, FY 100   2024: 18, 19, 20, FY 80
//   Devices 2025: 10, 10, 10, FY 50                       2024: 9, 9, 9, FY 40
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/fake_http.h"

namespace edgarfake {

struct Quarter {
  int year, q;  // q 4 stands for the fiscal year
};

inline std::string date(int y, int m, int d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}
inline std::string quarterStart(int y, int q) { return date(y, (q - 1) * 3 + 1, 1); }
// q must be 1 to 4, since it indexes the table of last days; q 2 gives month 6 and day 30.
inline std::string quarterEnd(int y, int q) {
  static const int ends[] = {31, 30, 30, 31};
  return date(y, q * 3, ends[q - 1]);
}

// Consolidated figures in millions.
inline double revenue(int y, int q) { return 1000 + 10 * q + (y - 2023) * 100; }
// 2025 gives 1210 + 1220 + 1230 + 1240 = 4900 and 2024 gives 4500. Here q 4 is a real fourth
// quarter, unlike in cloud and devices.
inline double yearRevenue(int y) { return revenue(y, 1) + revenue(y, 2) + revenue(y, 3) + revenue(y, 4); }

// In 2024 and 2025 a q outside 1 to 3 returns the full-year figure, so 2025 implies a fourth
// quarter of 100 - 75.8734 = 24.1266, which companyFacts spells out. Other years give 0.
inline double cloud(int y, int q) {
  if (y == 2025) return q == 1 ? 20.5 : q == 2 ? 30.25 : q == 3 ? 25.1234 : 100;
  if (y == 2024) return q == 1 ? 18 : q == 2 ? 19 : q == 3 ? 20 : 80;
  return 0;
}
// The year is not four times the quarter: 2025 leaves 50 - 30 = 20 for the fourth quarter, and
// 2024 leaves 40 - 27 = 13.
inline double devices(int y, int q) {
  if (y == 2025) return q == 4 ? 50 : 10;
  if (y == 2024) return q == 4 ? 40 : 9;
  return 0;
}

inline std::string money(double millions) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", millions * 1e6);
  return buf;
}

// Collects contexts and facts as two growing strings, which document then wraps into one instance.
// Add the report's own period first: document ties the period focus and end date to c1, the first
// context made.
struct Builder {
  std::string contexts, facts;
  int n = 0;
  // Returns the new id for facts to refer to. An empty member leaves out the segment element,
  // which makes the context a consolidated one.
  std::string context(const std::string& start, const std::string& end, const std::string& member = "") {
    std::string id = "c" + std::to_string(++n);
    contexts += "<xbrli:context id=\"" + id + "\"><xbrli:entity><xbrli:identifier scheme=\"http://www.sec.gov/CIK\">"
                "0000001234</xbrli:identifier>";
    if (!member.empty())
      contexts += "<xbrli:segment><xbrldi:explicitMember dimension=\"us-gaap:StatementBusinessSegmentsAxis\">" +
                  member + "</xbrldi:explicitMember></xbrli:segment>";
    contexts += "</xbrli:entity><xbrli:period><xbrli:startDate>" + start + "</xbrli:startDate><xbrli:endDate>" + end +
                "</xbrli:endDate></xbrli:period></xbrli:context>";
    return id;
  }
  void fact(const std::string& name, const std::string& ctx, const std::string& value, const char* unit = "usd") {
    facts += "<" + name + " contextRef=\"" + ctx + "\" unitRef=\"" + unit + "\" decimals=\"-6\">" + value + "</" +
             name + ">";
  }
  // A period's consolidated lines, and its segments when asked.
  void period(const std::string& start, const std::string& end, double rev, bool segments, int y, int q) {
    // The five consolidated lines share one context. Cost and the two income lines are fixed
    // shares of revenue: 1220 gives cost 488, operating income 366 and net income 244.
    std::string c = context(start, end);
    fact("us-gaap:Revenues", c, money(rev));
    fact("us-gaap:CostOfRevenue", c, money(rev * 0.4));
    fact("us-gaap:OperatingIncomeLoss", c, money(rev * 0.3));
    fact("us-gaap:NetIncomeLoss", c, money(rev * 0.2));
    char eps[32];
    // Per-share figures skip money, which would scale them to millions: revenue of 1120 gives
    // 1.12.
    std::snprintf(eps, sizeof eps, "%.2f", rev / 1000);
    fact("us-gaap:EarningsPerShareDiluted", c, eps, "usdPerShare");
    // y and q matter only past this point, so callers that pass false for segments may give any
    // quarter.
    if (!segments) return;
    fact("us-gaap:Revenues", context(start, end, "acme:CloudMember"), money(cloud(y, q)));
    fact("us-gaap:Revenues", context(start, end, "acme:DevicesMember"), money(devices(y, q)));
  }
  std::string document(const std::string& focus, const std::string& end) const {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<xbrli:xbrl xmlns:xbrli=\"http://www.xbrl.org/2003/instance\" xmlns:xbrldi=\"http://xbrl.org/2006/xbrldi\""
           " xmlns:us-gaap=\"http://fasb.org/us-gaap/2024\" xmlns:dei=\"http://xbrl.sec.gov/dei/2024\""
           " xmlns:acme=\"http://acme.example/2025\">" +
           contexts +
           "<xbrli:unit id=\"usd\"><xbrli:measure>iso4217:USD</xbrli:measure></xbrli:unit>"
           "<dei:DocumentFiscalPeriodFocus contextRef=\"c1\">" +
           focus + "</dei:DocumentFiscalPeriodFocus><dei:DocumentPeriodEndDate contextRef=\"c1\">" + end +
           "</dei:DocumentPeriodEndDate>" + facts + "</xbrli:xbrl>";
  }
};

// A 10-Q instance for quarter q of year y: this quarter and last year's, and
// the year to date of both from the second quarter on.
inline std::string quarterlyInstance(int y, int q) {
  // For Q2 2025 the contexts run c1 to c3 for the quarter and its two segments, c4 to c6 for Q2
  // 2024, then c7 and c8 for the two half years.
  Builder b;
  b.period(quarterStart(y, q), quarterEnd(y, q), revenue(y, q), true, y, q);
  b.period(quarterStart(y - 1, q), quarterEnd(y - 1, q), revenue(y - 1, q), true, y - 1, q);
  // In the first quarter the year to date has the quarter's own dates, so adding it would repeat
  // the same period.
  if (q > 1) {
    double ytd = 0, ytdPrior = 0;
    for (int i = 1; i <= q; ++i) ytd += revenue(y, i), ytdPrior += revenue(y - 1, i);
    b.period(quarterStart(y, 1), quarterEnd(y, q), ytd, false, y, q);
    b.period(quarterStart(y - 1, 1), quarterEnd(y - 1, q), ytdPrior, false, y - 1, q);
  }
  return b.document("Q" + std::to_string(q), quarterEnd(y, q));
}

// A 10-K instance for year y: three fiscal years, segments for two.
inline std::string annualInstance(int y) {
  Builder b;
  // Newest year first, so c1 is the reported one. Passing 4 picks the full-year segment figures; a
  // 2023 segment comes out as 0, since cloud and devices hold no figures for that year.
  for (int i = 0; i < 3; ++i) b.period(date(y - i, 1, 1), date(y - i, 12, 31), yearRevenue(y - i), i < 2, y - i, 4);
  return b.document("FY", date(y, 12, 31));
}

// One linkbase serves all the filings. Two other statements stand before the income statement, so
// a reader has to choose by role and cannot take the first link.
inline std::string presentation() {
  auto loc = [](const std::string& id) {
    return "<link:loc xlink:type=\"locator\" xlink:label=\"loc_" + id +
           "\" xlink:href=\"https://xbrl.fasb.org/us-gaap/2024/elts/us-gaap-2024.xsd#" + id + "\"/>";
  };
  auto arc = [](const std::string& from, const std::string& to, int order) {
    return "<link:presentationArc xlink:type=\"arc\" xlink:arcrole=\"http://www.xbrl.org/2003/arcrole/parent-child\""
           " xlink:from=\"loc_" + from + "\" xlink:to=\"loc_" + to + "\" order=\"" + std::to_string(order) + "\"/>";
  };
  std::string balance = "<link:presentationLink xlink:type=\"extended\" xlink:role=\"http://acme.example/role/"
                        "CONSOLIDATEDBALANCESHEETS\">" + loc("us-gaap_Assets") + "</link:presentationLink>";
  // This role begins with the income statement's own role name and lists just one line, so a loose
  // match on the name would stop here too early.
  std::string parenthetical = "<link:presentationLink xlink:type=\"extended\" xlink:role=\"http://acme.example/role/"
                              "CONSOLIDATEDSTATEMENTSOFOPERATIONSParenthetical\">" +
                              loc("us-gaap_Revenues") + "</link:presentationLink>";
  const std::vector<std::string> lines = {"us-gaap_Revenues", "us-gaap_CostOfRevenue", "us-gaap_OperatingIncomeLoss",
                                          "us-gaap_NetIncomeLoss", "us-gaap_EarningsPerShareDiluted"};
  std::string income = "<link:presentationLink xlink:type=\"extended\" xlink:role=\"http://acme.example/role/"
                       "CONSOLIDATEDSTATEMENTSOFOPERATIONS\">";
  income += loc("us-gaap_IncomeStatementAbstract") + loc("us-gaap_StatementTable") +
            loc("us-gaap_StatementLineItems");
  // Arcs listed out of order: the order attribute decides.
  for (size_t i = lines.size(); i-- > 0;) income += loc(lines[i]) + arc("us-gaap_StatementLineItems", lines[i], int(i + 1));
  // The upper levels are linked after the lines below them, so a reader must gather the arcs
  // before it walks the tree.
  income += arc("us-gaap_IncomeStatementAbstract", "us-gaap_StatementTable", 1) +
            arc("us-gaap_StatementTable", "us-gaap_StatementLineItems", 1) + "</link:presentationLink>";
  return "<?xml version=\"1.0\"?><link:linkbase xmlns:link=\"http://www.xbrl.org/2003/linkbase\""
         " xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + balance + parenthetical + income + "</link:linkbase>";
}

// The table and line-items nodes get no label. The hrefs use another schema name than presentation
// does, so the two match on the concept id after #.
inline std::string labels() {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"us-gaap_IncomeStatementAbstract", "Income Statement [Abstract]"},
      {"us-gaap_Revenues", "Total revenue"},
      {"us-gaap_CostOfRevenue", "Cost of revenue"},
      {"us-gaap_OperatingIncomeLoss", "Operating income"},
      {"us-gaap_NetIncomeLoss", "Net income"},
      {"us-gaap_EarningsPerShareDiluted", "Diluted earnings per share"},
      {"acme_CloudMember", "Cloud"},
      {"acme_DevicesMember", "Devices"},
      {"us-gaap_StatementBusinessSegmentsAxis", "Segments"}};
  std::string link = "<link:labelLink xlink:type=\"extended\" xlink:role=\"http://www.xbrl.org/2003/role/link\">";
  for (const auto& [id, text] : names) {
    link += "<link:loc xlink:type=\"locator\" xlink:label=\"loc_" + id + "\" xlink:href=\"x.xsd#" + id + "\"/>";
    link += "<link:label xlink:type=\"resource\" xlink:label=\"lab_" + id +
            "\" xlink:role=\"http://www.xbrl.org/2003/role/label\" xml:lang=\"en-US\">" + text + "</link:label>";
    link += "<link:labelArc xlink:type=\"arc\" xlink:from=\"loc_" + id + "\" xlink:to=\"lab_" + id + "\"/>";
  }
  return "<?xml version=\"1.0\"?><link:linkbase xmlns:link=\"http://www.xbrl.org/2003/linkbase\""
         " xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + link + "</link:labelLink></link:linkbase>";
}

// One filing as the index lists it, plus the instance it serves. An empty instance keeps the
// filing in the index but gives it no folder.
struct FilingDoc {
  std::string accession, form, filed, report;
  std::string instance;  // "" for filings without XBRL (8-K, 4)
};

// The index is stored by column: position i in each array belongs to filing i, so a filing without
// a report date still adds an empty string to keep the arrays aligned.
inline std::string submissionsBlock(const std::vector<FilingDoc>& filings) {
  std::string acc, form, filed, report;
  for (size_t i = 0; i < filings.size(); ++i) {
    const char* sep = i ? "," : "";
    // The brackets make a std::string first; sep plus a literal would be a sum of two pointers,
    // which does not compile.
    acc += sep + ("\"" + filings[i].accession + "\"");
    form += sep + ("\"" + filings[i].form + "\"");
    filed += sep + ("\"" + filings[i].filed + "\"");
    report += sep + ("\"" + filings[i].report + "\"");
  }
  return "{\"accessionNumber\":[" + acc + "],\"filingDate\":[" + filed + "],\"reportDate\":[" + report +
         "],\"form\":[" + form + "]}";
}

// Company facts: revenue, net income and diluted EPS over 2021-2025, three
// quarters a year from 10-Qs and the fiscal year from a 10-K (the fourth
// quarter is the year less the other three).
inline std::string companyFacts() {
  // value(y, q) must give a true quarter for q 4 as well, because the year is the sum of all four
  // while only the first three are written. With eps set the number is printed as it is, not
  // scaled from millions.
  auto entries = [](auto value, bool eps) {
    std::string out;
    for (int y = 2021; y <= 2025; ++y) {
      double year = 0;
      for (int q = 1; q <= 4; ++q) year += value(y, q);
      for (int q = 1; q <= 3; ++q) {
        char buf[320];
        // The temporaries behind c_str() live until the call ends. A quarter is filed on the 28th
        // of the next month, so Q3 2025 gets 2025-10-28.
        std::snprintf(buf, sizeof buf,
                      "{\"start\":\"%s\",\"end\":\"%s\",\"val\":%s,\"accn\":\"0000001234-%02d-00000%d\",\"fy\":%d,"
                      "\"fp\":\"Q%d\",\"form\":\"10-Q\",\"filed\":\"%s\"},",
                      quarterStart(y, q).c_str(), quarterEnd(y, q).c_str(),
                      eps ? std::to_string(value(y, q)).c_str() : money(value(y, q)).c_str(), y % 100, q, y, q,
                      date(y, q * 3 + 1, 28).c_str());
        out += buf;
      }
      char buf[320];
      std::snprintf(buf, sizeof buf,
                    "{\"start\":\"%s\",\"end\":\"%s\",\"val\":%s,\"accn\":\"0000001234-%02d-000009\",\"fy\":%d,"
                    "\"fp\":\"FY\",\"form\":\"10-K\",\"filed\":\"%s\"},",
                    date(y, 1, 1).c_str(), date(y, 12, 31).c_str(),
                    eps ? std::to_string(year).c_str() : money(year).c_str(), (y + 1) % 100, y,
                    date(y + 1, 2, 10).c_str());
      out += buf;
    }
    // Drops the comma after the last entry, which JSON does not allow. The loop above has written
    // entries by now, so out is not empty.
    out.pop_back();
    return out;
  };
  // 2025 takes the Cloud figures, so the four quarters sum to 100. The fourth is written out
  // because cloud(2025, 4) is the whole year.
  auto rev = [](int y, int q) { return y == 2025 && q == 4 ? 24.1266 : y == 2025 ? cloud(y, q) : revenue(y, q); };
  auto net = [](int y, int q) { return (y - 2020) * 10.0 + q; };
  auto eps = [](int y, int q) { return (y - 2020) * 0.1 + q * 0.01; };
  return "{\"cik\":1234,\"entityName\":\"ACME CORP\",\"facts\":{\"dei\":{},\"us-gaap\":{"
         "\"Revenues\":{\"label\":\"Revenues\",\"units\":{\"USD\":[" + entries(rev, false) + "]}},"
         "\"NetIncomeLoss\":{\"label\":\"Net Income (Loss) Attributable to Parent\",\"units\":{\"USD\":[" +
         entries(net, false) + "]}},"
         "\"EarningsPerShareDiluted\":{\"label\":\"Earnings Per Share, Diluted\",\"units\":{\"USD/shares\":[" +
         entries(eps, true) + "]}}}}}";
}

// The whole fake: documents by target path, and the HttpServer answering them.
struct Edgar {
  std::map<std::string, std::string> docs;
  std::vector<std::string> hang;  // paths that never answer
  // Read by build alone, so a change after construction needs another build() to take effect.
  bool annual2025 = false;

  explicit Edgar(bool withAnnual2025 = false) : annual2025(withAnnual2025) { build(); }

  void build() {
    // A rebuild starts from nothing: edits made to docs are lost, and the FY2025 folder goes away
    // if annual2025 was switched off.
    docs.clear();
    docs["/files/company_tickers.json"] =
        "{\"0\":{\"cik_str\":789019,\"ticker\":\"MSFT\",\"title\":\"MICROSOFT CORP\"},"
        "\"1\":{\"cik_str\":1234,\"ticker\":\"ACME\",\"title\":\"ACME CORP\"}}";
    std::vector<FilingDoc> recent;
    if (annual2025) recent.push_back({"0000001234-26-000001", "10-K", "2026-02-10", "2025-12-31", annualInstance(2025)});
    recent.push_back({"0000001234-25-000030", "10-Q", "2025-10-28", "2025-09-30", quarterlyInstance(2025, 3)});
    recent.push_back({"0000001234-25-000025", "8-K", "2025-08-01", "", ""});
    recent.push_back({"0000001234-25-000020", "10-Q", "2025-07-28", "2025-06-30", quarterlyInstance(2025, 2)});
    recent.push_back({"0000001234-25-000012", "10-Q/A", "2025-05-15", "2025-03-31", quarterlyInstance(2025, 1)});
    recent.push_back({"0000001234-25-000010", "10-Q", "2025-04-28", "2025-03-31", quarterlyInstance(2025, 1)});
    recent.push_back({"0000001234-25-000005", "4", "2025-03-01", "", ""});
    recent.push_back({"0000001234-25-000001", "10-K", "2025-02-10", "2024-12-31", annualInstance(2024)});
    std::vector<FilingDoc> older = {
        {"0000001234-24-000001", "10-K", "2024-02-10", "2023-12-31", annualInstance(2023)}};
    docs["/submissions/CIK0000001234.json"] =
        "{\"cik\":\"1234\",\"name\":\"ACME CORP\",\"filings\":{\"recent\":" + submissionsBlock(recent) +
        ",\"files\":[{\"name\":\"CIK0000001234-submissions-001.json\",\"filingCount\":1}]}}";
    // An older page is the bare block, without the filings and recent wrapping of the first
    // document.
    docs["/submissions/CIK0000001234-submissions-001.json"] = submissionsBlock(older);
    for (const auto* list : {&recent, &older}) {
      for (const FilingDoc& f : *list) {
        if (f.instance.empty()) continue;
        // The folder is the accession number without its dashes: 0000001234-25-000030 becomes
        // 000000123425000030.
        std::string folder = "/Archives/edgar/data/1234/";
        for (char c : f.accession)
          if (c != '-') folder += c;
        folder += "/";
        const std::string stem = "acme-" + f.report;
        // The index also names files that docs does not hold, such as the _cal.xml; asking for one
        // of them gets a 404.
        docs[folder + "index.json"] = "{\"directory\":{\"item\":[{\"name\":\"" + stem +
                                      ".htm\"},{\"name\":\"" + stem + "_cal.xml\"},{\"name\":\"" + stem +
                                      "_htm.xml\"},{\"name\":\"" + stem + "_lab.xml\"},{\"name\":\"" + stem +
                                      "_pre.xml\"},{\"name\":\"FilingSummary.xml\"}]}}";
        docs[folder + stem + "_htm.xml"] = f.instance;
        docs[folder + stem + "_pre.xml"] = presentation();
        docs[folder + stem + "_lab.xml"] = labels();
      }
    }
    docs["/api/xbrl/companyfacts/CIK0000001234.json"] = companyFacts();
  }

  // hang is checked first, so a path listed there stalls even when docs has it. The target must
  // match a key exactly, and find leaves docs unchanged for unknown paths.
  fake::Reply answer(const fake::Seen& s) const {
    for (const auto& h : hang)
      if (s.target == h) return fake::Reply{.hang = true};
    auto it = docs.find(s.target);
    if (it == docs.end()) return fake::Reply{.status = 404, .body = "{\"error\":\"not found\"}"};
    return fake::Reply{.body = it->second};
  }
};

}  // namespace edgarfake
