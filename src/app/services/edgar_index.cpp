/*
 * Reads three kinds of JSON index text into plain records. Each reader parses through parseJson,
 * which throws on text that is not JSON, then walks the tree with member and textOf, so absent or
 * oddly typed fields mostly come out as null or empty instead of failing. Names and accessions
 * from the submissions and folder documents must pass safeName; a rejected one is dropped and the
 * rest is still read.
 */
#include "app/services/edgar_index.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <boost/json.hpp>

namespace app::edgar {

namespace json = boost::json;

namespace {

json::value parseJson(std::string_view text, const char* what) {
  json::parse_options opts;
  opts.max_depth = 64;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec, {}, opts);
  if (ec) throw std::runtime_error(std::string(what) + " is not JSON: " + ec.message());
  return v;
}

const json::value* member(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->value();
}

// Numbers come back as their digits, so a field may hold either form. Null, booleans, fractions
// and containers give an empty string.
std::string textOf(const json::value* v) {
  if (!v) return "";
  if (v->is_string()) return std::string(v->get_string());
  if (v->is_int64()) return std::to_string(v->get_int64());
  if (v->is_uint64()) return std::to_string(v->get_uint64());
  return "";
}

// Accepts a number or a string of digits: "0000000042" gives 42. The limit of ten digits matches
// the padded form that Company::text prints and keeps `n` far below the int64 ceiling.
std::optional<int64_t> cikOf(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64() && v->get_int64() > 0 && v->get_int64() < 10000000000) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() < 10000000000u) return static_cast<int64_t>(v->get_uint64());
  if (v->is_string()) {
    std::string_view s = v->get_string();
    if (s.empty() || s.size() > 10) return std::nullopt;
    int64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return std::nullopt;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

}  // namespace

std::string Company::text() const {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(cik));
  return name + " (CIK " + digits + ")";
}

// Allows letters, digits, '-', '_' and '.', which excludes slashes, percent signs and blanks. A
// leading dot or a double dot is refused as well, so "a..b.xml" fails although each of its
// characters is allowed.
bool safeName(std::string_view s) {
  if (s.empty() || s.size() > 200 || s.front() == '.') return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return s.find("..") == std::string_view::npos;
}

// Scans the entries in turn and ignores the map's keys, since the ticker is a field of each entry.
// A match with an unreadable CIK is passed over and the search goes on.
std::optional<Company> findTicker(std::string_view text, std::string_view ticker) {
  json::value doc = parseJson(text, "SEC's ticker map");
  const json::object* all = doc.if_object();
  if (!all) throw std::runtime_error("SEC's ticker map is not a JSON object");
  const std::string wanted = upper(ticker);
  for (const auto& kv : *all) {
    const json::value& entry = kv.value();
    if (upper(textOf(member(entry, "ticker"))) != wanted) continue;
    auto cik = cikOf(member(entry, "cik_str"));
    if (!cik) continue;
    return Company{*cik, wanted, textOf(member(entry, "title"))};
  }
  return std::nullopt;
}

// The data is stored by column: the i-th element of each array belongs to the i-th filing. With
// `top` the arrays sit under filings.recent and the older pages' names under filings.files;
// otherwise the document itself is the block of arrays.
SubmissionsPage readSubmissions(std::string_view text, int64_t cik, bool top) {
  json::value doc = parseJson(text, "SEC's submissions");
  SubmissionsPage page;
  const json::value* block = &doc;
  if (top) {
    const json::value* filings = member(doc, "filings");
    if (!filings) throw std::runtime_error("SEC's submissions have no filings");
    block = member(*filings, "recent");
    if (const json::value* files = member(*filings, "files"); files && files->is_array()) {
      for (const json::value& f : files->get_array()) {
        std::string name = textOf(member(f, "name"));
        if (safeName(name)) page.older.push_back(name);
      }
    }
    // The names of older pages are still returned when there is no recent block.
    if (!block) return page;
  }
  auto column = [&](std::string_view key) -> const json::array* {
    const json::value* v = member(*block, key);
    return v ? v->if_array() : nullptr;
  };
  const json::array* accession = column("accessionNumber");
  const json::array* form = column("form");
  if (!accession || !form) return page;
  const json::array* filed = column("filingDate");
  const json::array* report = column("reportDate");
  // Accession and form are required, so the shorter array sets the count; a date missing at an
  // index stays empty.
  const size_t n = std::min(accession->size(), form->size());
  for (size_t i = 0; i < n; ++i) {
    Filing f;
    f.cik = cik;
    f.accession = textOf(&(*accession)[i]);
    f.form = textOf(&(*form)[i]);
    if (filed && i < filed->size()) f.filingDate = textOf(&(*filed)[i]);
    if (report && i < report->size()) f.reportDate = textOf(&(*report)[i]);
    if (!safeName(f.accession)) continue;
    page.filings.push_back(std::move(f));
  }
  return page;
}

FolderFiles readFolderIndex(std::string_view text) {
  json::value doc = parseJson(text, "the filing's folder index");
  FolderFiles files;
  const json::value* dir = member(doc, "directory");
  const json::value* items = dir ? member(*dir, "item") : nullptr;
  if (!items || !items->is_array()) return files;
  // Holds the first .xml name that fits none of the known names. It is used only after the loop
  // because an "_htm.xml" instance may come later in the listing and takes precedence: "x.xml"
  // followed by "x_htm.xml" yields "x_htm.xml".
  std::string plainInstance;
  for (const json::value& item : items->get_array()) {
    std::string name = textOf(member(item, "name"));
    if (!safeName(name) || !endsWith(name, ".xml")) continue;
    if (endsWith(name, "_pre.xml")) {
      if (files.presentation.empty()) files.presentation = name;
    } else if (endsWith(name, "_lab.xml")) {
      if (files.labels.empty()) files.labels = name;
    } else if (endsWith(name, "_htm.xml")) {
      if (files.instance.empty()) files.instance = name;  // extracted from an inline filing
    } else if (!endsWith(name, "_cal.xml") && !endsWith(name, "_def.xml") && name != "FilingSummary.xml" &&
               name != "MetaLinks.xml" && plainInstance.empty()) {
      plainInstance = name;
    }
  }
  if (files.instance.empty()) files.instance = plainInstance;
  return files;
}

}  // namespace app::edgar
