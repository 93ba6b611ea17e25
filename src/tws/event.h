// A small signal type for the client's events: handlers are called in the
// order they were connected; a handler that throws is logged and the others
// still run.
#pragma once

#include <exception>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace tws {

// Logs a handler's failure (kept out of line so this header stays light).
void logHandlerFailure(std::string_view eventName, std::string_view what);

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  explicit Event(std::string_view name = "event") : name_(name) {}

  // Returns an id for disconnect().
  int connect(Handler h) {
    handlers_.push_back({++lastId_, std::move(h)});
    return lastId_;
  }
  Event& operator+=(Handler h) {
    connect(std::move(h));
    return *this;
  }
  void disconnect(int id) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
      if (it->first == id) {
        handlers_.erase(it);
        return;
      }
  }
  void clear() { handlers_.clear(); }
  std::size_t size() const { return handlers_.size(); }
  bool empty() const { return handlers_.empty(); }

  void emit(Args... args) const {
    if (handlers_.empty()) return;
    // A handler may connect or disconnect while we run: iterate over a copy.
    auto snapshot = handlers_;
    for (auto& [id, h] : snapshot) {
      try {
        h(args...);
      } catch (const std::exception& e) {
        logHandlerFailure(name_, e.what());
      } catch (...) {
        logHandlerFailure(name_, "unknown exception");
      }
    }
  }

 private:
  std::string_view name_;
  std::vector<std::pair<int, Handler>> handlers_;
  int lastId_ = 0;
};

}  // namespace tws
