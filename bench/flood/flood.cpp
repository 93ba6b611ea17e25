// korvane-flood: the daemon under a flood of broker notices on working orders.
//
// Starts the fake gateway program on the one-dollar-wide scenario and the
// service with `korvane start` in a scratch directory, places 5 working
// limits (WIDB, 1 share, 50.01 .. 50.05), then:
//   1. control: for --control seconds, /health every 0.5 s, a buy (a
//      working limit on WIDE) every 2 s and `orders` every 4 s, and the log
//      bytes written;
//   2. one notice, then 999 more of the same on one order, then the 1000th:
//      the log bytes the first and the 1000th add; the same for notices of
//      two texts taking turns (each is written, none grows but for the
//      digits of its counts);
//   2b. messages that are not one notice again and again, each at --rate a
//      second for --case-seconds, the log bytes each writes: two notices
//      taking turns on 5 working limits; one notice on a walk's order; one
//      notice on 5 orders whose cancel the broker has not answered; a code
//      the service has no word for (10999) on 5 working limits;
//   3. the flood: `error <id> 2109 ...` at --rate a second over the 5 orders
//      for --seconds, with /health and buys beside it as in the control, the
//      log bytes written (app log, its colour copy, the broker client's log);
//   4. `korvane stop` while the flood still runs, timed.
// Prints the figures; exits 1 when one misses its target (the 1000th notice
// adds more than the first, a case of 2b writes 5 MB of log or more, the
// flood writes 100 MB of log or more, a buy or
// /health beside it takes 100 ms or more, the stop takes 2 s or more).
//
//   korvane-flood [--rate 1000] [--seconds 30] [--control 10] [--case-seconds 20] [--build DIR] [--keep]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../lib/daemon_rig.h"

namespace fs = std::filesystem;
using namespace benchrig;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kNotice =
    "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored based on the order type and "
    "destination. PlaceOrder is now processed.";
const std::string kOther = "Order TIF was set to DAY based on order preset.";

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
void sleepFor(double s) { usleep(static_cast<useconds_t>(s * 1e6)); }

// The run logs' bytes so far, by kind: "app", "color", "ibkr".
std::map<std::string, long> logBytes(const fs::path& data) {
  std::map<std::string, long> out{{"app", 0}, {"color", 0}, {"ibkr", 0}};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data / "runlogs", ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    const long size = static_cast<long>(it->file_size(ec));
    if (name.ends_with("-app-color.log")) out["color"] += size;
    else if (name.ends_with("-app.log")) out["app"] += size;
    else if (name.ends_with("-ibkr.log")) out["ibkr"] += size;
  }
  return out;
}
long total(const std::map<std::string, long>& b) { return b.at("app") + b.at("color") + b.at("ibkr"); }

std::string post(const std::string& cmd) {
  std::string body = "{\"cmd\":\"";
  for (char c : cmd) body += c == '"' ? std::string("\\\"") : std::string(1, c);
  body += "\"}";
  return "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Times {
  std::vector<double> ms;
  int failed = 0;
  double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double median() const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

// One timed request; an answer without success counts as failed.
void timed(Connection& c, const std::string& request, Times& into, const char* mustHold) {
  const auto t0 = Clock::now();
  const std::string a = c.ask(request);
  into.ms.push_back(since(t0) * 1000);
  if (a.rfind("HTTP/1.1 200", 0) != 0 || a.find(mustHold) == std::string::npos) ++into.failed;
}

// /health every 0.5 s, a buy every 2 s and `orders` every 4 s, for `seconds`.
void beside(Connection& c, double seconds, Times& health, Times& buys, Times& orders, int& nextPrice) {
  const auto t0 = Clock::now();
  for (int k = 0; since(t0) < seconds; ++k) {
    timed(c, kHealth, health, "\"ib_connected\":true");
    if (k % 4 == 0) {
      char cmd[64];
      std::snprintf(cmd, sizeof cmd, "buy WIDE 1 AF @ 99.%02d", nextPrice++ % 100);
      timed(c, post(cmd), buys, "\"success\":true");
    }
    if (k % 8 == 2) timed(c, post("orders"), orders, "\"success\":true");
    const double next = 0.5 * (k + 1);
    if (since(t0) < next) sleepFor(next - since(t0));
  }
}

int orderIdOf(const std::string& answer) {
  const auto at = answer.find("\"orderId\":");
  return at == std::string::npos ? 0 : std::atoi(answer.c_str() + at + 10);
}

// Every order id an answer of `orders` lists.
std::set<int> listedIds(const std::string& answer) {
  std::set<int> out;
  for (size_t at = answer.find("\"id\":"); at != std::string::npos; at = answer.find("\"id\":", at + 1))
    if (const int id = std::atoi(answer.c_str() + at + 5); id > 0) out.insert(id);
  return out;
}

// The highest count a "(repeated N times)" line of the broker client's log gives.
long highestCount(const fs::path& data) {
  long best = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data / "runlogs", ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->path().filename().string().ends_with("-ibkr.log")) continue;
    const std::string text = readFile(it->path());
    for (size_t at = text.find("repeated "); at != std::string::npos; at = text.find("repeated ", at + 1))
      best = std::max(best, std::atol(text.c_str() + at + 9));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 1000, seconds = 30, control = 10, caseSeconds = 20;
  fs::path build = KORVANE_BINARY_DIR;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--rate") rate = std::atof(next().c_str());
    else if (a == "--seconds") seconds = std::atof(next().c_str());
    else if (a == "--control") control = std::atof(next().c_str());
    else if (a == "--case-seconds") caseSeconds = std::atof(next().c_str());
    else if (a == "--build") build = next();
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: korvane-flood [--rate N] [--seconds S] [--control S] [--case-seconds S] [--build DIR] "
                           "[--keep]\n");
      return 2;
    }
  }
  if (rate <= 0 || seconds <= 0 || control < 0 || caseSeconds < 0) return 2;
  build = fs::absolute(build);

  char tmpl[] = "/tmp/korvane-flood-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path work = tmpl;
  // `korvane start` reads a .env in its working directory: the scratch one has none.
  if (chdir(work.c_str()) != 0) return 1;
  FakeGateway gw = startFakeGateway(
      build, fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios/wide.json", work / "fake-gateway.out");
  const std::string& brokerPort = gw.port;
  auto say = [&](const std::string& line) { return gw.say(line); };
  const uint16_t port = freePort();
  const fs::path data = work / "data";
  std::map<std::string, std::string> env = {{"HOME", (work / "home").string()},
                                            {"KORVANE_DATA_DIR", data.string()},
                                            {"KORVANE_IBKR_ACCOUNT_ID", "DU1234567"}};
  fs::create_directories(work / "home");
  const fs::path korvane = build / "src/entry/korvane";
  auto run = [&](const std::vector<std::string>& args, const fs::path& out) {
    pid_t p = launch(korvane, args, env, out, -1);
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
  };
  if (!brokerPort.empty())
    run({"start", "--port", std::to_string(port), "--ibkr-port", brokerPort, "--client-id", "3"}, work / "start.out");

  int status = 1;
  Connection c{.port = port};
  bool ready = false;
  for (int i = 0; !brokerPort.empty() && i < 3000 && !ready; ++i) {
    ready = c.ask(kHealth).find("\"ib_connected\":true") != std::string::npos;
    if (!ready) usleep(10000);
  }
  std::vector<int> ids;
  for (int k = 1; ready && k <= 5; ++k) {
    const int id = orderIdOf(c.ask(post("buy WIDB 1 AF @ 50.0" + std::to_string(k))));
    if (id) ids.push_back(id);
  }
  if (!ready || ids.size() != 5) {
    std::fprintf(stderr, "korvane-flood: the service did not come up with 5 working orders; see %s\n", work.c_str());
    keep = true;
  } else {
    int price = 1;
    sleepFor(1);
    std::printf("korvane-flood: %g notices a second over 5 working orders for %g s, beside a control of %g s\n",
                rate, seconds, control);

    // 1. The control.
    Times health0, buys0, orders0;
    auto b0 = logBytes(data);
    beside(c, control, health0, buys0, orders0, price);
    auto b1 = logBytes(data);
    const double controlRate = control > 0 ? (total(b1) - total(b0)) / control : 0;

    // 2. What the first and the 1000th notice on an order add.
    auto settle = [&] { sleepFor(0.4); };
    auto added = [&](const std::string& line) {
      settle();
      const long before = total(logBytes(data));
      say(line);
      settle();
      return total(logBytes(data)) - before;
    };
    const std::string one = "error " + std::to_string(ids[0]) + " 2109 " + kNotice;
    const long first = added(one);
    say("repeat 998 1 " + one);
    sleepFor(1.5);
    const long thousandth = added(one);
    // Two texts taking turns on an order of its own: every one is written.
    // The 2nd and the 1000th are both the shorter text. The order is then
    // cancelled, so that the listings of `orders` beside the flood do not
    // write its thousand events each time.
    const int turns = orderIdOf(c.ask(post("buy WIDB 1 AF @ 50.06")));
    const std::string a = "error " + std::to_string(turns) + " 2109 " + kNotice;
    const std::string b = "error " + std::to_string(turns) + " 10349 " + kOther;
    added(a);
    const long secondTurn = added(b);
    for (int k = 3; k < 1000; ++k) say(k % 2 ? a : b);
    const long thousandthTurn = added(b);
    c.ask(post("cancel " + std::to_string(turns)));

    // 2b. Messages that are not one notice again and again, at the rate, each
    // case on orders of its own, the log bytes it writes.
    char everyMs[32];
    auto flood = [&](const std::vector<std::string>& lines) {
      // The lines share the rate.
      std::snprintf(everyMs, sizeof everyMs, "%.6g", 1000.0 * lines.size() / rate);
      const long times = static_cast<long>(rate / lines.size() * caseSeconds);
      settle();
      const long before = total(logBytes(data));
      for (const std::string& line : lines) say("repeat " + std::to_string(times) + " " + everyMs + " " + line);
      sleepFor(caseSeconds);
      say("repeat stop");
      settle();
      return total(logBytes(data)) - before;
    };
    auto limits = [&](const char* at) {
      std::vector<int> out;
      for (int k = 1; k <= 5; ++k)
        if (int id = orderIdOf(c.ask(post(std::string("buy WIDB 1 AF @ ") + at + std::to_string(k)))); id) out.push_back(id);
      return out;
    };
    auto cancelAll = [&](const std::vector<int>& of) {
      for (int id : of) c.ask(post("cancel " + std::to_string(id)));
    };
    const std::string unknown = "A message on the order the service has no word for.";
    std::vector<std::pair<std::string, long>> cases;
    long walkAlone = -1;  // what a walk without notices writes in as long
    {
      const std::vector<int> of = limits("49.1");
      std::vector<std::string> lines;
      for (int id : of) {
        lines.push_back("error " + std::to_string(id) + " 2109 " + kNotice);
        lines.push_back("error " + std::to_string(id) + " 10349 " + kOther);
      }
      if (of.size() == 5) cases.push_back({"two notices taking turns, 5 limits", flood(lines)});
      cancelAll(of);
    }
    // The walk's request is answered when the walk ends: it goes on a
    // connection of its own, and `orders` tells its order's id. Held fills
    // keep it working while it walks to the far side and waits there. A walk
    // without notices first, for what a walk writes of its own.
    say("fills hold");
    for (const bool notices : {false, true}) {
      const std::set<int> before = listedIds(c.ask(post("orders")));
      Connection walk{.port = port};
      walk.fd = connectTo(port);
      const std::string request = post("buy WIDE 1 AF");
      const bool sent = walk.fd >= 0 && ::send(walk.fd, request.data(), request.size(), MSG_NOSIGNAL) > 0;
      int id = 0;
      for (int i = 0; sent && i < 50 && !id; ++i) {
        sleepFor(0.1);
        for (int listed : listedIds(c.ask(post("orders"))))
          if (!before.count(listed)) id = listed;
      }
      if (id) {
        sleepFor(2);  // the walk is live and stepping
        if (notices) {
          cases.push_back({"one notice on a walk's order", flood({"error " + std::to_string(id) + " 2109 " + kNotice})});
        } else {
          settle();
          const long quiet0 = total(logBytes(data));
          sleepFor(caseSeconds);
          walkAlone = total(logBytes(data)) - quiet0;
        }
        c.ask(post("cancel " + std::to_string(id)));
        walk.readAnswer();
      }
      if (walk.fd >= 0) close(walk.fd);
    }
    say("fills release");
    {
      // The broker reads the cancels and answers none of them.
      const std::vector<int> of = limits("49.2");
      say("withhold 4 on");
      cancelAll(of);
      std::vector<std::string> lines;
      for (int id : of) lines.push_back("error " + std::to_string(id) + " 2109 " + kNotice);
      if (of.size() == 5) cases.push_back({"one notice on 5 pending cancels", flood(lines)});
      say("withhold 4 off");
      cancelAll(of);
    }
    {
      const std::vector<int> of = limits("49.3");
      std::vector<std::string> lines;
      for (int id : of) lines.push_back("error " + std::to_string(id) + " 10999 " + unknown);
      if (of.size() == 5) cases.push_back({"code 10999 again and again, 5 limits", flood(lines)});
      cancelAll(of);
    }

    // 3. The flood, 4. the stop while it runs.
    const double perOrder = rate / 5;
    const long times = static_cast<long>(perOrder * (seconds + 10));
    char every[32];
    std::snprintf(every, sizeof every, "%.6g", 1000.0 / perOrder);
    const pid_t daemon = static_cast<pid_t>(std::atol(readFile(work / "home/.korvane/korvane.pid").c_str()));
    const long rssBefore = rssKb(daemon);
    auto f0 = logBytes(data);
    for (int id : ids) say("repeat " + std::to_string(times) + " " + every + " error " + std::to_string(id) + " 2109 " + kNotice);
    Times health1, buys1, orders1;
    beside(c, seconds, health1, buys1, orders1, price);
    auto f1 = logBytes(data);
    const long rssAfter = rssKb(daemon);
    const auto s0 = Clock::now();
    run({"stop"}, work / "stop.out");
    const double stopSeconds = since(s0);
    const bool stoppedClean = readFile(work / "stop.out").find("Korvane Gateway stopped\n") != std::string::npos;
    say("repeat stop");
    const long taken = highestCount(data);

    const long flooded = total(f1) - total(f0);
    std::printf("\n%-44s %12s %12s\n", "", "control", "flood");
    std::printf("%-44s %12.0f %12.0f\n", "log bytes a second (all three files)", controlRate, flooded / seconds);
    std::printf("%-44s %12ld %12ld\n", "  app log bytes", b1.at("app") - b0.at("app"), f1.at("app") - f0.at("app"));
    std::printf("%-44s %12ld %12ld\n", "  app colour log bytes", b1.at("color") - b0.at("color"),
                f1.at("color") - f0.at("color"));
    std::printf("%-44s %12ld %12ld\n", "  broker client log bytes", b1.at("ibkr") - b0.at("ibkr"),
                f1.at("ibkr") - f0.at("ibkr"));
    std::printf("%-44s %12.2f %12.2f\n", "buy answer ms, median", buys0.median(), buys1.median());
    std::printf("%-44s %12.2f %12.2f\n", "buy answer ms, max", buys0.max(), buys1.max());
    std::printf("%-44s %12.2f %12.2f\n", "/health ms, median", health0.median(), health1.median());
    std::printf("%-44s %12.2f %12.2f\n", "/health ms, max", health0.max(), health1.max());
    std::printf("%-44s %12.2f %12.2f\n", "orders answer ms, max", orders0.max(), orders1.max());
    std::printf("%-44s %12d %12d\n", "failed requests", buys0.failed + health0.failed + orders0.failed,
                buys1.failed + health1.failed + orders1.failed);
    std::printf("\nlog bytes one notice adds: the 1st %ld, the 1000th %ld (same notice); two taking turns: the 2nd %ld, "
                "the 1000th %ld\n", first, thousandth, secondTurn, thousandthTurn);
    std::printf("flood: %ld log bytes in %g s (%.1f MB), %.0f notices sent to each order; the highest count a "
                "line told: %ld; RSS %ld -> %ld kB\n",
                flooded, seconds, flooded / 1e6, perOrder * seconds, taken, rssBefore, rssAfter);
    std::printf("korvane stop during the flood: %.2f s (%s)\n", stopSeconds, stoppedClean ? "stopped" : "NOT clean");
    bool casesOk = cases.size() == 4;
    std::printf("\n%g messages a second for %g s (log bytes, all three files):\n", rate, caseSeconds);
    for (const auto& [name, bytes] : cases) {
      std::printf("  %-44s %12ld (%.2f MB)\n", name.c_str(), bytes, bytes / 1e6);
      casesOk = casesOk && bytes < 5'000'000;
    }
    if (cases.size() != 4) std::printf("  only %zu of the 4 cases ran\n", cases.size());
    std::printf("  %-44s %12ld (%.2f MB)\n", "(a walk without notices, beside it)", walkAlone, walkAlone / 1e6);

    const bool ok = thousandth <= first && thousandthTurn <= secondTurn + 16 && casesOk && flooded < 100'000'000 &&
                    buys1.max() < 100 && health1.max() < 100 && stopSeconds < 2 && stoppedClean &&
                    buys1.failed + health1.failed + orders1.failed == 0;
    std::printf("targets (1000th <= 1st, each case < 5 MB, flood < 100 MB, buy and /health < 100 ms, stop < 2 s): %s\n",
                ok ? "ok" : "MISSED");
    status = ok ? 0 : 1;
  }
  // Whatever is still up goes: the service, then the gateway.
  if (ready) run({"stop"}, work / "stop-again.out");
  gw.stop();
  std::error_code ec;
  if (!keep && status == 0) fs::remove_all(work, ec);
  else std::fprintf(stderr, "korvane-flood: logs kept in %s\n", work.c_str());
  return status;
}
