/*
 * Formats local times, hashes text and tidies paths for the template records, and keeps compiled
 * templates for reuse. A cache lookup digests the text with MD5, reads the modification time of a
 * file named by the key, and compiles only when the stored entry fails either test. The map of
 * entries belongs to one function-local static, so a caller benefits from what earlier lookups
 * compiled.
 */
#include "orvalis/ifthen_template_records.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <date/date.h>
#include <date/tz.h>

#include "velk/clock.h"

namespace orvalis {

TemplateTime templateNow() {
  auto now = std::chrono::floor<std::chrono::microseconds>(velk::wallNow());
  try {
    return TemplateTime{date::current_zone()->to_local(now).time_since_epoch()};
  } catch (const std::exception&) {
    // No zone database entry for this machine: read the clock as UTC.
    return TemplateTime{now.time_since_epoch()};
  }
}

std::string isoText(TemplateTime t) {
  auto since = t.time_since_epoch();
  // Rounding down, not toward zero, keeps the time of day between 0 and 24 hours for moments
  // before 1970 as well.
  auto day = std::chrono::floor<date::days>(since);
  date::year_month_day ymd{date::sys_days{day}};
  date::hh_mm_ss<std::chrono::microseconds> hms{since - day};
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string text(buf, static_cast<size_t>(n));
  // 42 microseconds print as ".000042"; the zero padding keeps the fraction at six digits.
  if (auto us = hms.subseconds().count(); us != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
    text += buf;
  }
  return text;
}

double secondsBetween(TemplateTime from, TemplateTime to) {
  return static_cast<double>((to - from).count()) / 1e6;
}

namespace {

std::string digestHex(std::string_view text, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1) throw std::runtime_error("digest failed");
  static const char* const hex = "0123456789abcdef";
  std::string s;
  s.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high four bits come first: byte 0xab gives 'a' from index 10, then 'b' from index 11.
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

// Modification time of a file at `path`, if one exists there.
std::optional<double> fileMtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

std::string md5Hex(std::string_view text) { return digestHex(text, EVP_md5()); }
std::string sha256Hex(std::string_view text) { return digestHex(text, EVP_sha256()); }

std::string normalizeTemplatePath(std::string_view path) {
  std::string root;
  size_t i = 0;
  // Exactly two leading slashes are kept, while three or more fall through to a single one, so
  // "///a" gives "/a".
  if (path.substr(0, 2) == "//" && path.substr(0, 3) != "///") {
    root = "//";
  } else if (!path.empty() && path[0] == '/') {
    root = "/";
  }
  std::string out;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    std::string_view part = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  if (root.empty() && out.empty()) return ".";
  return root + out;
}

velk::jinja::Template TemplateCache::get_template(const std::string& template_path, const std::string& content) {
  const std::string hash = md5Hex(content);
  const std::optional<double> mtime = fileMtime(template_path);
  if (auto it = _cache.find(template_path); it != _cache.end()) {
    const CachedTemplate& entry = it->second;
    // Equal times count as fresh: an entry stamped 100 serves a file at 100 and is recompiled for
    // one at 101, even when the text is unchanged.
    bool fresh = entry.content_hash == hash && (!mtime || entry.mtime >= *mtime);
    if (fresh) return entry.tmpl;
  }
  // Compiling before the map is touched means a throw leaves the former entry in place. With no
  // file to date it, the entry is stamped with the clock.
  CachedTemplate entry{velk::jinja::Template::compile(content), mtime ? *mtime : velk::wallSeconds(), hash};
  velk::jinja::Template tmpl = entry.tmpl;
  _cache.insert_or_assign(template_path, std::move(entry));
  return tmpl;
}

TemplateCache& templateCache() {
  static TemplateCache cache;
  return cache;
}

}  // namespace orvalis
