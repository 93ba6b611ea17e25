// The memory-and-disk cache.
#include "velk/dualcache.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "velk/dispatch.h"  // AssertionError

namespace velk {

DualCache::DualCache(std::string cacheName_, std::string cachePrefix_)
    : cacheName(std::move(cacheName_)), cachePrefix(std::move(cachePrefix_)) {
  for (char& c : cacheName)
    if (c == ' ') c = '-';
  const std::string dir = (cachePrefix.empty() ? std::string("./cache-") : cachePrefix) + cacheName;
  disk_ = std::make_unique<DiskCache>(dir);
  disk_->forEach([&](const DiskCache::Entry& e) {
    if (!e.error.empty())
      throw DiskCacheError("cache " + disk_->databasePath() + ": a stored entry cannot be read: " + e.error);
    putMemory(*e.key, *e.value);
  });
}

void DualCache::putMemory(const Value& who, Value what) {
  if (auto it = index_.find(who); it != index_.end()) {
    it->second->second = std::move(what);
    return;
  }
  mem_.emplace_back(who, std::move(what));
  index_.emplace(who, std::prev(mem_.end()));
}

const Value& DualCache::at(const Value& who) const {
  const Value* v = find(who);
  if (!v) throw KeyError(who.repr());
  return *v;
}

const Value* DualCache::find(const Value& who) const {
  auto it = index_.find(who);
  return it == index_.end() ? nullptr : &it->second->second;
}

Value DualCache::get(const Value& who, Value dflt) const {
  const Value* v = find(who);
  return v ? *v : dflt;
}

void DualCache::set(const Value& who, Value what) {
  const std::string rawKey = encodeValue(who);
  const std::string rawValue = encodeValue(what);
  putMemory(who, std::move(what));
  disk_->setRaw(rawKey, rawValue);
}

void DualCache::erase(const Value& who) {
  auto it = index_.find(who);
  if (it == index_.end()) throw KeyError(who.repr());
  mem_.erase(it->second);
  index_.erase(it);
  if (!disk_->del(who)) throw KeyError(who.repr());
}

void DualCache::clear() {
  index_.clear();
  mem_.clear();
  disk_->clear();
}

std::vector<Value> DualCache::keys() const {
  std::vector<Value> out;
  out.reserve(mem_.size());
  for (const auto& e : mem_) out.push_back(e.first);
  return out;
}

std::vector<Value> DualCache::values() const {
  std::vector<Value> out;
  out.reserve(mem_.size());
  for (const auto& e : mem_) out.push_back(e.second);
  return out;
}

std::optional<Value> DualCache::checkDisk(const Value& who) {
  std::optional<Value> stored = disk_->get(who);
  if (!stored || !stored->truthy()) return std::nullopt;
  putMemory(who, *stored);
  return stored;
}

void DualCache::destroy() {
  namespace fs = std::filesystem;
  const std::string& dir = disk_->directory();
  std::vector<std::string> refused = {"", "/", "/usr", "/tmp"};
  if (const char* home = std::getenv("HOME")) refused.emplace_back(home);
  // Compared as written and as the directory it resolves to, so "/tmp/" or
  // "/usr/." are refused as well.
  std::error_code ec;
  const fs::path resolved = dir.empty() ? fs::path() : fs::weakly_canonical(fs::absolute(dir), ec);
  for (const auto& r : refused) {
    if (dir == r) throw AssertionError();
    if (r.empty() || ec) continue;
    std::error_code ec2;
    if (resolved == fs::weakly_canonical(fs::path(r), ec2) && !ec2) throw AssertionError();
  }
  fs::remove_all(dir);
}

Awaitable<void> DualCache::locked(Value key) {
  auto it = events.find(key);
  if (it == events.end()) co_return;
  std::shared_ptr<Event> ev = it->second;
  co_await ev->wait();
}

Awaitable<void> DualCache::lock(Value key) {
  auto it = events.find(key);
  if (it == events.end()) {
    events.emplace(std::move(key), std::make_shared<Event>());
    co_return;
  }
  std::shared_ptr<Event> ev = it->second;
  co_await ev->wait();
}

void DualCache::unlock(const Value& key) {
  auto it = events.find(key);
  if (it == events.end()) return;
  std::shared_ptr<Event> ev = it->second;
  events.erase(it);
  ev->set();
}

}  // namespace velk
