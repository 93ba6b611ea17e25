// Listing, removing, stopping and clearing triggers, on a session over the
// in-process gateway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session/cli.h"
#include "orvalis/ifthen.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

// "LEVEL|message" of every record of the trigger commands.
std::vector<std::string> lines(const velk::log::Capture& cap) {
  // Records keep the order in which they were logged, so a test can index the result and check
  // which line came first.
  std::vector<std::string> out;
  for (const auto& r : cap.records()) out.push_back(r.level + "|" + r.message);
  return out;
}

// The whole line must match, level included. Lines that go on into a trigger's printed text are
// checked by prefix or through joined() instead.
bool logged(const velk::log::Capture& cap, const std::string& line) {
  for (const auto& l : lines(cap))
    if (l == line) return true;
  return false;
}

// Two stored triggers: the first active.
struct TwoTriggers {
  // Each TwoTriggers owns its session, so one made per table row starts from the same two triggers
  // whatever the row before deleted.
  CommandSession s;
  orvalis::PredicateId a = 0, b = 0;
  // parse() stores a trigger without activating it; only activate() puts its id in the active set.
  // So a is stored and active while b is stored only, and the tests tell the two states apart by
  // that.
  TwoTriggers() {
    auto& rt = *s.session().ifthenRuntime;
    a = rt.parse("if AAPL bid > 1000: say high");
    b = rt.parse("if MSFT ask < 1: say low");
    rt.activate(a);
  }
  orvalis::IfThenRuntime& rt() { return *s.session().ifthenRuntime; }
};

TEST(PredicateListing, EmptyRuntime) {
  // Both spellings must give the same listing, each on a session of its own.
  for (const char* cmd : {"iflist", "ifls"}) {
    CommandSession s;
    velk::log::Capture cap(velk::log::INFO);
    ASSERT_TRUE(s.run(cmd).ran()) << cmd;
    EXPECT_TRUE(logged(cap, "INFO|Active Predicates (0): []")) << cmd;
    EXPECT_TRUE(logged(cap, "INFO|All Predicates (0):")) << cmd;
    EXPECT_TRUE(logged(cap, "INFO|{}")) << cmd;
  }
}

TEST(PredicateListing, ListsEveryEntryOrTheIdsAsked) {
  TwoTriggers t;
  velk::log::Capture cap(velk::log::INFO);
  ASSERT_TRUE(t.s.run("iflist").ran());
  // Only a is in the active list, while the total below counts b as well.
  EXPECT_TRUE(logged(cap, "INFO|Active Predicates (1): [" + std::to_string(t.a) + "]"));
  EXPECT_TRUE(logged(cap, "INFO|All Predicates (2):"));
  const std::string all = cap.joined();
  EXPECT_NE(all.find(std::to_string(t.a) + ": IfThenSingle("), std::string::npos) << all;
  // This text belongs to b, so an inactive trigger is printed in full too.
  EXPECT_NE(all.find("say low"), std::string::npos) << all;

  // Without this the records of the full listing would be counted among the five lines expected
  // below.
  cap.clear();
  // The words cover b before a, an id too large for 64 bits, and a negative id typed twice. None
  // is refused as a bad word: an id that names nothing is reported as None.
  const std::string ids = std::to_string(t.b) + " " + std::to_string(t.a) + " 99999999999999999999999 -5 -5";
  ASSERT_TRUE(t.s.run("ifls " + ids).ran());
  const auto got = lines(cap);
  // One line per word, in the order typed and with the repeat kept, and no header lines, unlike
  // the listing without ids.
  ASSERT_EQ(got.size(), 5u) << cap.joined();
  EXPECT_TRUE(got[0].starts_with("INFO|[" + std::to_string(t.b) + "] Found (NOT ACTIVE): IfThenSingle(")) << got[0];
  EXPECT_TRUE(got[1].starts_with("INFO|[" + std::to_string(t.a) + "] Found (ACTIVE): IfThenSingle(")) << got[1];
  EXPECT_EQ(got[2], "INFO|[99999999999999999999999] Found (NOT ACTIVE): None");
  EXPECT_EQ(got[3], "INFO|[-5] Found (NOT ACTIVE): None");
  EXPECT_EQ(got[4], got[3]);
}

// Triggers of 700 terms print as about 300 KB each. A listing of 230 of
// them once logged every text twice and answered 69 MB. The log keeps one
// record's worth, and the answer stops at its bound, refused with it named.
TEST(PredicateListing, ALargeListingIsLoggedCutAndRefusedPastTheAnswerBound) {
  CommandSession s;
  auto& rt = *s.session().ifthenRuntime;
  std::vector<orvalis::PredicateId> ids;
  // Each trigger opens with its own threshold, -1 for k = 0 up to -230 for k = 229, followed by
  // 700 shared terms from -2 to -701. At about 300 KB a text, 230 of them come to some 69 MB, just
  // over the 64 MB bound. A shorter text or fewer triggers could fit under it, and the refusal
  // would go untested.
  for (int k = 0; k < 230; ++k) {
    std::string text = "if AAPL bid < -" + std::to_string(k + 1);
    for (int i = 0; i < 700; ++i) text += " or AAPL bid < -" + std::to_string(i + 2);
    ids.push_back(rt.parse(text + ": say hello"));
  }
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult all = s.run("iflist");
  // The value is cut to 200 characters here so that a failing check does not print megabytes.
  EXPECT_EQ(all.status, velk::RunResult::Status::Failed) << all.value.repr().substr(0, 200);
  EXPECT_NE(all.message.find("the answer grows past the limit of 64 MB"), std::string::npos) << all.message;
  // The log has a far lower bound than the answer: under 1 MiB for the whole listing, with a note
  // in place of the part left out.
  EXPECT_LT(cap.joined().size(), size_t{1} << 20);
  EXPECT_NE(cap.joined().find("more not shown)"), std::string::npos);

  cap.clear();
  std::string some;
  // Twenty ids come to about 6 MB, well under the answer's bound, so this listing must succeed.
  for (size_t i = 0; i < 20; ++i) some += " " + std::to_string(ids[i]);
  const velk::RunResult listed = s.run("iflist" + some);
  ASSERT_TRUE(listed.ran()) << listed.message;
  const velk::List& rows = listed.value.asMap().findText("predicates")->asList();
  ASSERT_EQ(rows.size(), 20u);
  // The last row still carries more than 256,000 bytes of text. The cut applies to the log alone
  // and the answer stays whole.
  EXPECT_GT(rows[19].asMap().findText("text")->asText().size(), size_t{250} << 10);
  EXPECT_EQ(lines(cap).size(), 20u);  // a line per id, the later ones cut
  EXPECT_LT(cap.joined().size(), size_t{1} << 20);
}

// The 7 is a well-formed id and comes first, yet no line about it may appear: the words are all
// checked before the first one is looked up.
TEST(PredicateListing, ABadWordListsNothing) {
  TwoTriggers t;
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult r = t.s.run("iflist 7 x");
  EXPECT_FALSE(r.ran());
  EXPECT_EQ(cap.joined().find("Found"), std::string::npos) << cap.joined();
  EXPECT_EQ(cap.joined().find("Active Predicates"), std::string::npos) << cap.joined();
}

// The ids are reported without duplicates and not in typing order: "B B A" gives [A, B], and "+0
// 00" gives a single 0. An id that names nothing earns a warning and does not keep the others from
// being deleted, as "4 A" shows.
TEST(PredicateRemoval, Table) {
  struct Case {
    std::string args;  // "A" and "B" stand for the two stored ids
    std::vector<std::string> want;  // lines starting so, in order; "A"/"B" replaced
    bool aStays, bStays;
  } cases[] = {
      {"", {"INFO|Deleting Predicates: []"}, true, true},
      {"B B A", {"INFO|Deleting Predicates: [A, B]", "INFO|[A] predicate deleted: IfThenSingle(", "INFO|[B] predicate deleted: IfThenSingle("}, false, false},
      {"4 A", {"INFO|Deleting Predicates: [4, A]", "WARNING|[4] predicate not found; nothing deleted", "INFO|[A] predicate deleted: "}, false, true},
      {"-3 +0 00 184467440737095516160", {"INFO|Deleting Predicates: [-3, 0, 184467440737095516160]",
        "WARNING|[-3] predicate not found; nothing deleted", "WARNING|[0] predicate not found; nothing deleted",
        "WARNING|[184467440737095516160] predicate not found; nothing deleted",
        "ERROR|No such predicate: [-3, 0, 184467440737095516160]"}, true, true},
  };
  for (const auto& c : cases) {
    TwoTriggers t;
    // Puts the real ids in place of A and B, which are known only once the triggers are stored. A
    // letter counts only when neither neighbour is a letter, so "[A, B]" becomes something like
    // "[12, 13]" while the A in "WARNING" stays.
    auto subst = [&](std::string text) {
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 'A' && (i == 0 || !isalpha(text[i - 1])) && (i + 1 == text.size() || !isalpha(text[i + 1]))) {
          text.replace(i, 1, std::to_string(t.a));
        } else if (text[i] == 'B' && (i == 0 || !isalpha(text[i - 1])) && (i + 1 == text.size() || !isalpha(text[i + 1]))) {
          text.replace(i, 1, std::to_string(t.b));
        }
      }
      return text;
    };
    // Opened after the triggers are stored, so the records hold what the command logged and
    // nothing from the set-up.
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = t.s.run(subst("ifrm " + c.args));
    // ran() holds even for the row whose status is Failed, so whether the command ran and how it
    // ended are checked apart.
    ASSERT_TRUE(r.ran()) << c.args;
    // Refused only when no id named anything.
    EXPECT_EQ(r.status == velk::RunResult::Status::Failed, c.args.starts_with("-3")) << c.args;
    const auto got = lines(cap);
    // The cursor only moves forward, so the wanted prefixes must turn up in this order, with other
    // records allowed in between. Once one is not found, the cursor stands at the end and the
    // later ones fail too.
    size_t at = 0;
    for (const auto& w : c.want) {
      const std::string want = subst(w);
      while (at < got.size() && !got[at].starts_with(want)) ++at;
      EXPECT_LT(at, got.size()) << c.args << ": no line " << want << "\n" << cap.joined();
    }
    // Indexing the runtime with an id that is no longer stored gives null.
    EXPECT_EQ(t.rt()[t.a] != nullptr, c.aStays) << c.args;
    EXPECT_EQ(t.rt()[t.b] != nullptr, c.bStays) << c.args;
    // Deleting an active trigger must take its id out of the active set as well, or the set would
    // name a trigger that does not exist.
    if (!c.aStays) {
      EXPECT_EQ(t.rt().active.count(t.a), 0u) << c.args;
    }
  }
}

// The tree refers to a and b by id. Deleting it must leave both stored, and a still active.
TEST(PredicateRemoval, ATreeGoesAloneAndABadWordRemovesNothing) {
  TwoTriggers t;
  const auto tree = t.rt().tree(t.a, {t.b});
  ASSERT_TRUE(tree);
  ASSERT_TRUE(t.s.run("ifrm " + std::to_string(*tree)).ran());
  EXPECT_EQ(t.rt()[*tree], nullptr);
  EXPECT_NE(t.rt()[t.a], nullptr);
  EXPECT_NE(t.rt()[t.b], nullptr);
  EXPECT_EQ(t.rt().active.count(t.a), 1u);
  // The good id comes before the bad word, so a survives only if the whole line is checked before
  // the first deletion.
  EXPECT_FALSE(t.s.run("ifrm " + std::to_string(t.a) + " x").ran());
  EXPECT_NE(t.rt()[t.a], nullptr);
}

// Only "everything" or "all" delete; a word saying no stops the triggers as
// no word does, and a word that says neither changes nothing.
TEST(PredicateClearing, WordsDecide) {
  struct Case {
    const char* line;
    bool ran;
    const char* logLine;  // null when refused
    // The counts tell the three outcomes apart: 2 and 0 after stopping, 0 and 0 after deleting, 2
    // and 1 when the command was refused and changed nothing.
    size_t stored, active;
  } cases[] = {
      {"ifclear", true, "INFO|Stopping all predicates, but they still exist to be re-activated", 2, 0},
      {"ifclear \"\"", true, "INFO|Stopping all predicates, but they still exist to be re-activated", 2, 0},
      {"ifclear no", true, "INFO|Stopping all predicates, but they still exist to be re-activated", 2, 0},
      {"ifclear false", true, "INFO|Stopping all predicates, but they still exist to be re-activated", 2, 0},
      {"ifclear 0", true, "INFO|Stopping all predicates, but they still exist to be re-activated", 2, 0},
      {"ifclear everything", true, "INFO|Deleting ALL Predicates", 0, 0},
      {"ifclear ALL", true, "INFO|Deleting ALL Predicates", 0, 0},
      {"ifclear all more", true, "INFO|Deleting ALL Predicates", 0, 0},
      {"ifclear yes", false, nullptr, 2, 1},
      {"ifclear nope", false, nullptr, 2, 1},
  };
  for (const auto& c : cases) {
    TwoTriggers t;
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = t.s.run(c.line);
    EXPECT_EQ(r.ran(), c.ran) << c.line;
    if (c.logLine) {
      EXPECT_TRUE(logged(cap, c.logLine)) << c.line << "\n" << cap.joined();
    }
    EXPECT_EQ(t.rt().predicates.size(), c.stored) << c.line;
    EXPECT_EQ(t.rt().active.size(), c.active) << c.line;
    cap.clear();
    // The listing must agree with the runtime's own count, also after a refused command.
    ASSERT_TRUE(t.s.run("iflist").ran());
    EXPECT_TRUE(logged(cap, "INFO|All Predicates (" + std::to_string(c.stored) + "):")) << c.line;
  }
}

}  // namespace
