#include "fake-gateway/fields.h"

#include <cstdint>

#include "fake-gateway/scenario.h"

namespace json = boost::json;

namespace fakegw {

Fields::Fields(const json::value& v, std::string path) : path_(std::move(path)) {
  obj_ = v.if_object();
  if (!obj_) fail("", "expected an object");
}

void Fields::fail(std::string_view key, std::string_view what) const {
  std::string where = path_;
  if (!key.empty()) where += (where.empty() ? "" : ".") + std::string(key);
  throw ScenarioError((where.empty() ? std::string("scenario") : where) + ": " + std::string(what));
}

const json::value* Fields::get(std::string_view key) const {
  auto it = obj_->find(key);
  return it == obj_->end() || it->value().is_null() ? nullptr : &it->value();
}

std::string Fields::path(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void Fields::str(std::string_view key, std::string& out) const {
  auto* v = get(key);
  if (v && (v->is_int64() || v->is_uint64() || v->is_double())) {
    out = json::serialize(*v);
    return;
  }
  text(key, out);
}

void Fields::text(std::string_view key, std::string& out) const {
  auto* v = get(key);
  if (!v) return;
  if (!v->is_string()) fail(key, "expected text");
  out = std::string(v->get_string());
}

void Fields::num(std::string_view key, double& out) const {
  auto* v = get(key);
  if (!v) return;
  if (!v->is_number()) fail(key, "expected a number");
  out = v->to_number<double>();
}

void Fields::num(std::string_view key, std::optional<double>& out) const {
  if (!get(key)) return;
  double d = 0;
  num(key, d);
  out = d;
}

void Fields::integer(std::string_view key, int& out) const {
  if (!get(key)) return;
  long long n = wholeNumber(key);
  if (n < INT32_MIN || n > INT32_MAX) fail(key, "expected a whole number");
  out = static_cast<int>(n);
}

std::string Fields::text(std::string_view key, bool required) const {
  std::string s;
  text(key, s);
  if (required && s.empty()) fail(key, "required");
  return s;
}

long long Fields::wholeNumber(std::string_view key, long long fallback) const {
  auto* v = get(key);
  if (!v) return fallback;
  std::error_code ec;
  auto n = v->is_number() ? v->to_number<std::int64_t>(ec) : 0;
  if (!v->is_number() || ec) fail(key, "expected a whole number");
  return n;
}

const json::array* Fields::array(std::string_view key) const {
  auto* v = get(key);
  if (!v) return nullptr;
  if (!v->is_array()) fail(key, "expected a list");
  return &v->get_array();
}

void Fields::rejectUnknown(std::initializer_list<std::string_view> known) const {
  for (auto& kv : *obj_) {
    bool ok = false;
    for (auto k : known) ok = ok || kv.key() == k;
    if (!ok) fail(kv.key(), "unknown field");
  }
}

}  // namespace fakegw
