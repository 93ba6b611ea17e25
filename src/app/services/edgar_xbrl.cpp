/*
 * Builds an income-statement table from the three XML parts of an XBRL filing. readXbrl first
 * reads the presentation linkbase and picks one role's tree, because the concepts in that tree
 * decide which facts readInstance keeps. Walking the tree gives the lines in order, the facts'
 * contexts give the period columns, and each fact is then placed by its context into a line's cell
 * or into a separate row for a dimension member. Concept ids written with an underscore, as in
 * "us-gaap_Revenues", join the three parts, so conceptId, hrefId and readInstance must agree on
 * that form.
 */
#include "app/services/edgar_xbrl.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "app/services/edgar_dates.h"
#include "velk/pyfloat.h"

namespace app::edgar {

namespace {

// The namespace prefix is the document's own choice, so elements are matched without it:
// "xbrli:context" and "context" both give "context". The result is a view into `qname`.
std::string_view localName(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// "us-gaap:Revenues" -> "us-gaap_Revenues", the element id the linkbases point at.
std::string conceptId(std::string_view qname) {
  std::string id(qname);
  if (size_t colon = id.find(':'); colon != std::string::npos) id[colon] = '_';
  return id;
}

// The fragment of a locator's href: "...us-gaap-2024.xsd#us-gaap_Revenues".
std::string hrefId(std::string_view href) {
  size_t hash = href.rfind('#');
  return std::string(hash == std::string_view::npos ? href : href.substr(hash + 1));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

std::string trimmed(std::string_view s) {
  const char* blanks = " \t\n\r";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

pugi::xml_document parse(std::string_view text, const char* what) {
  pugi::xml_document doc;
  // Empty text gives an empty document, whose null root has no children, so the readers return
  // empty results rather than throw.
  if (text.empty()) return doc;
  // The default options leave the document type declaration out; pugixml
  // never loads a DTD or an external entity and expands only the predefined
  // entities and character references.
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) throw XbrlError(std::string(what) + " is not well-formed XML: " + r.description());
  return doc;
}

struct Context {
  std::string start, end;  // end only for an instant
  bool duration = false;
  int members = 0;  // explicit members
  bool typed = false;
  std::string axis, member;  // the explicit member when there is exactly one
};

struct Fact {
  // The context's id; it is looked up only once the whole instance is read, since a fact may
  // precede its context.
  std::string context;
  double value = 0;
};

struct Instance {
  std::unordered_map<std::string, Context> contexts;
  std::unordered_map<std::string, std::vector<Fact>> facts;  // conceptName id -> facts in document order
  std::string focus, periodEnd;
};

// Called for an entity's segment and for a scenario, the two places where a context can carry
// dimensions, so the count adds up over both.
void readMembers(const pugi::xml_node& holder, Context& c) {
  for (pugi::xml_node m : holder.children()) {
    std::string_view name = localName(m.name());
    if (name == "explicitMember") {
      ++c.members;
      c.axis = m.attribute("dimension").value();
      c.member = trimmed(m.child_value());
    } else if (name == "typedMember") {
      c.typed = true;
    }
  }
}

// Only the facts of `wanted` concepts are kept (the statement's lines); the
// rest of a filing's facts are skipped without a copy.
Instance readInstance(std::string_view text, const std::unordered_set<std::string>& wanted) {
  pugi::xml_document doc = parse(text, "XBRL instance");
  Instance in;
  std::string id;
  pugi::xml_node root = doc.document_element();
  for (pugi::xml_node n : root.children()) {
    if (n.type() != pugi::node_element) continue;
    std::string_view name = localName(n.name());
    if (name == "context") {
      Context c;
      for (pugi::xml_node part : n.children()) {
        std::string_view pn = localName(part.name());
        if (pn == "period") {
          for (pugi::xml_node p : part.children()) {
            std::string_view k = localName(p.name());
            if (k == "startDate") c.start = trimmed(p.child_value());
            if (k == "endDate") c.end = trimmed(p.child_value());
            if (k == "instant") c.end = trimmed(p.child_value());
          }
          c.duration = !c.start.empty();
        } else if (pn == "entity") {
          for (pugi::xml_node e : part.children())
            if (localName(e.name()) == "segment") readMembers(e, c);
        } else if (pn == "scenario") {
          readMembers(part, c);
        }
      }
      in.contexts[n.attribute("id").value()] = std::move(c);
      continue;
    }
    pugi::xml_attribute ctx = n.attribute("contextRef");
    // Facts are the elements with a contextRef; units, schema references and the like are passed
    // over.
    if (!ctx) continue;
    // Read before the filter on `wanted`, as these two describe the document and are not lines of
    // the statement.
    if (name == "DocumentFiscalPeriodFocus") in.focus = trimmed(n.child_value());
    if (name == "DocumentPeriodEndDate") in.periodEnd = trimmed(n.child_value());
    id.assign(n.name());
    // Gives the same form as the ids in `wanted`, which come from locator hrefs.
    if (size_t colon = id.find(':'); colon != std::string::npos) id[colon] = '_';
    if (!wanted.count(id)) continue;
    if (!n.attribute("unitRef")) continue;
    if (std::string_view(n.attribute("xsi:nil").value()) == "true") continue;
    std::optional<double> v = velk::readPyFloat(n.child_value());
    if (!v || !std::isfinite(*v)) continue;
    in.facts[id].push_back(Fact{ctx.value(), *v});
  }
  return in;
}

// conceptName id -> label role -> text.
using Labels = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

// A linkbase ties a concept to its text in two hops: an arc joins a locator, which points at the
// concept, to a label resource. Locator loc_1 for us-gaap_Revenues, an arc from loc_1 to lab_1,
// and lab_1 with the text "Net sales" give labels["us-gaap_Revenues"][role] = "Net sales". The
// first text for a role stays.
Labels readLabels(std::string_view text) {
  Labels labels;
  pugi::xml_document doc = parse(text, "label linkbase");
  for (pugi::xml_node link : doc.document_element().children()) {
    if (localName(link.name()) != "labelLink") continue;
    // Link labels such as loc_1 have meaning only inside their own link, so these maps start
    // afresh for each one.
    std::unordered_map<std::string, std::string> locs;                                  // loc label -> conceptName id
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> res;  // label -> (role, text)
    std::vector<std::pair<std::string, std::string>> arcs;
    for (pugi::xml_node n : link.children()) {
      std::string_view k = localName(n.name());
      if (k == "loc") locs[n.attribute("xlink:label").value()] = hrefId(n.attribute("xlink:href").value());
      if (k == "label")
        res[n.attribute("xlink:label").value()].emplace_back(n.attribute("xlink:role").value(), trimmed(n.child_value()));
      if (k == "labelArc") arcs.emplace_back(n.attribute("xlink:from").value(), n.attribute("xlink:to").value());
    }
    // Joined after the whole link is read, because an arc may come before the locator or label it
    // names.
    for (const auto& [from, to] : arcs) {
      auto loc = locs.find(from);
      auto r = res.find(to);
      if (loc == locs.end() || r == res.end()) continue;
      auto& roles = labels[loc->second];
      for (const auto& [role, t] : r->second) roles.emplace(role, t);
    }
  }
  return labels;
}

constexpr std::string_view kStandardLabel = "http://www.xbrl.org/2003/role/label";
constexpr std::string_view kTerseLabel = "http://www.xbrl.org/2003/role/terseLabel";

// Tries the preferred role, then the standard and terse ones, then whichever text exists. Without
// labels the id loses its prefix: "us-gaap_Revenues" becomes "Revenues".
std::string labelOf(const Labels& labels, const std::string& id, std::string_view preferred = "") {
  auto it = labels.find(id);
  if (it != labels.end()) {
    for (std::string_view role : {preferred, kStandardLabel, kTerseLabel}) {
      if (role.empty()) continue;
      if (auto r = it->second.find(std::string(role)); r != it->second.end()) return r->second;
    }
    if (!it->second.empty()) return it->second.begin()->second;
  }
  size_t us = id.find('_');
  return us == std::string::npos ? id : id.substr(us + 1);
}

struct Node {
  std::string conceptName;
  std::string preferredLabel;
  std::vector<std::pair<double, std::string>> children;  // (order, loc label)
};

struct Tree {
  std::string role;
  std::vector<std::string> order;                 // loc labels in first-seen order
  // Keyed by locator, not concept, so one concept can stand at two places in the statement with a
  // different preferred label at each.
  std::unordered_map<std::string, Node> nodes;    // loc label -> node
  std::unordered_set<std::string> isChild;
};

std::vector<Tree> readPresentation(std::string_view text) {
  std::vector<Tree> trees;
  pugi::xml_document doc = parse(text, "presentation linkbase");
  for (pugi::xml_node link : doc.document_element().children()) {
    if (localName(link.name()) != "presentationLink") continue;
    Tree t;
    t.role = link.attribute("xlink:role").value();
    for (pugi::xml_node n : link.children()) {
      std::string_view k = localName(n.name());
      if (k == "loc") {
        std::string label = n.attribute("xlink:label").value();
        if (!t.nodes.count(label)) t.order.push_back(label);
        t.nodes[label].conceptName = hrefId(n.attribute("xlink:href").value());
      }
    }
    // Second pass over the same children, so that an arc finds its locators wherever they stand.
    for (pugi::xml_node n : link.children()) {
      if (localName(n.name()) != "presentationArc") continue;
      std::string from = n.attribute("xlink:from").value();
      std::string to = n.attribute("xlink:to").value();
      // Without this test the lookups below would create empty nodes for unknown locators.
      if (!t.nodes.count(from) || !t.nodes.count(to)) continue;
      // A missing or unreadable order counts as 0; the stable sort below keeps equal orders in
      // document order.
      const double order = velk::readPyFloat(n.attribute("order").value()).value_or(0);
      t.nodes[from].children.emplace_back(order, to);
      if (pugi::xml_attribute pl = n.attribute("preferredLabel")) t.nodes[to].preferredLabel = pl.value();
      t.isChild.insert(to);
    }
    for (auto& [label, node] : t.nodes)
      std::stable_sort(node.children.begin(), node.children.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    trees.push_back(std::move(t));
  }
  return trees;
}

// The statement-of-operations role: a name that says so, not a parenthetical,
// a detail, a table or a policy; a role without "comprehensive" first.
const Tree* incomeRole(const std::vector<Tree>& trees) {
  static const std::string_view kNames[] = {"incomestatement",     "statementsofoperations", "statementofoperations",
                                            "statementsofincome",  "statementofincome",      "statementsofearnings",
                                            "statementofearnings", "incomestatements"};
  static const std::string_view kNot[] = {"parenthetical", "details", "tables", "policies", "narrative"};
  const Tree* withComprehensive = nullptr;
  for (const Tree& t : trees) {
    std::string name = lower(t.role);
    // Only the last segment of the role is compared, in lower case, so a role ending in
    // "/ConsolidatedStatementsOfIncome" matches "statementsofincome".
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    bool named = std::any_of(std::begin(kNames), std::end(kNames),
                             [&](std::string_view k) { return name.find(k) != std::string::npos; });
    bool excluded = std::any_of(std::begin(kNot), std::end(kNot),
                                [&](std::string_view k) { return name.find(k) != std::string::npos; });
    if (!named || excluded) continue;
    if (name.find("comprehensive") == std::string::npos) return &t;
    if (!withComprehensive) withComprehensive = &t;
  }
  // Null when no role fits. The result points into `trees`, so the caller must keep that vector
  // unchanged while using it.
  return withComprehensive;
}

// These endings name parts of a dimension table, not lines with figures; the tree walk skips such
// nodes but keeps their children.
bool structural(std::string_view conceptName) {
  for (std::string_view tail : {"Table", "Axis", "Domain", "Member", "LineItems"})
    if (endsWith(conceptName, tail)) return true;
  return false;
}

struct Column {
  std::string start, end;
  int64_t days = 0;
  std::string label;
};

enum class Span { Quarter, Year, ToDate, Other };

// The gap between the first two ranges holds six- and nine-month spans: 2023-01-01 to 2023-06-30
// is 180 days, hence ToDate. A span under 80 or over 380 days is Other and never becomes a column.
Span spanOf(int64_t days) {
  if (days >= 80 && days <= 100) return Span::Quarter;
  if (days >= 340 && days <= 380) return Span::Year;
  if (days > 100 && days < 340) return Span::ToDate;
  return Span::Other;
}

// A statement line or, when `axis` is set, the breakdown of one by a dimension member. `cells`
// runs parallel to the period columns.
struct Row {
  std::string label, conceptName;
  int level = 0;
  bool abstract = false;
  std::string axis, member, memberLabel, axisLabel, parent, parentAbstract;
  std::vector<std::optional<double>> cells;  // per column
  std::string contextOf;                     // the member key for breakdown rows
};

}  // namespace

// readXbrl fills these by position, so the order here and its `desc` indexes must change together.
const std::vector<std::string>& statementColumns() {
  static const std::vector<std::string> names = {
      "label",  "concept",    "standard_concept",       "level",           "abstract", "dimension",
      "is_breakdown", "dimension_axis", "dimension_member", "dimension_member_label", "dimension_label", "balance",
      "weight", "preferred_sign", "parent_concept", "parent_abstract_concept"};
  return names;
}

Xbrl readXbrl(std::string_view instanceText, std::string_view presentationText, std::string_view labelText) {
  std::vector<Tree> trees = readPresentation(presentationText);
  const Tree* tree = incomeRole(trees);
  std::unordered_set<std::string> wanted;
  if (tree)
    for (const auto& [label, node] : tree->nodes) wanted.insert(node.conceptName);
  Instance in = readInstance(instanceText, wanted);
  Labels labels = readLabels(labelText);

  Xbrl x;
  x.fiscalPeriodFocus = in.focus;
  // Without a matching role only the fiscal period focus is returned.
  if (!tree) return x;
  x.hasIncomeStatement = true;

  // Walk the presentation tree: line items and abstracts, structural nodes
  // skipped with their children kept at the same level.
  struct Item {
    std::string conceptName, preferred, parent, parentAbstract;
    int level = 0;
    bool abstract = false;
  };
  std::vector<Item> items;
  // Locators on the way from the root to the current node. A repeat means a cycle in the arcs and
  // ends that branch; erasing on the way back still lets a locator appear under two parents.
  std::set<std::string> onPath;
  auto walk = [&](auto& self, const std::string& locLabel, int level, const std::string& parent,
                  const std::string& parentAbstract, int depth) -> void {
    if (depth > 64 || onPath.count(locLabel)) return;
    auto it = tree->nodes.find(locLabel);
    if (it == tree->nodes.end()) return;
    const Node& node = it->second;
    onPath.insert(locLabel);
    std::string nextParent = parent, nextAbstract = parentAbstract;
    int nextLevel = level;
    // A structural node passes on the level and parents it was given. For an abstract at level 0
    // over a LineItems node over Revenues, Revenues gets level 1 and the abstract as its parent.
    if (!structural(node.conceptName)) {
      const bool abstract = endsWith(node.conceptName, "Abstract");
      items.push_back({node.conceptName, node.preferredLabel, parent, parentAbstract, level, abstract});
      nextParent = node.conceptName;
      if (abstract) nextAbstract = node.conceptName;
      nextLevel = level + 1;
    }
    for (const auto& child : node.children) self(self, child.second, nextLevel, nextParent, nextAbstract, depth + 1);
    onPath.erase(locLabel);
  };
  // Roots are the locators that no arc points to, taken in document order.
  for (const std::string& locLabel : tree->order)
    if (!tree->isChild.count(locLabel)) walk(walk, locLabel, 0, "", "", 0);

  // Document period end and the quarter that stands at it.
  std::string docEnd = in.periodEnd;
  std::optional<Ymd> docEndDate = readDate(docEnd);
  // Zero stands for a focus that is absent or in another form.
  int focusQuarter = 0;
  if (in.focus == "FY") focusQuarter = 4;
  if (in.focus.size() == 2 && in.focus[0] == 'Q' && in.focus[1] >= '1' && in.focus[1] <= '4')
    focusQuarter = in.focus[1] - '0';

  // Period columns: durations without dimensions that carry a figure of a line.
  std::map<std::pair<std::string, std::string>, Column> columns;
  for (const Item& item : items) {
    auto f = in.facts.find(item.conceptName);
    if (f == in.facts.end()) continue;
    for (const Fact& fact : f->second) {
      auto c = in.contexts.find(fact.context);
      if (c == in.contexts.end() || !c->second.duration || c->second.members || c->second.typed) continue;
      auto s = readDate(c->second.start);
      auto e = readDate(c->second.end);
      if (!s || !e) continue;
      const int64_t days = dayNumber(*e) - dayNumber(*s);
      const Span span = spanOf(days);
      if (span == Span::Other) continue;
      // Focus quarter 4 keeps whole years only; quarters 1 to 3 keep quarters and year-to-date
      // spans but no years. An unknown focus keeps all three.
      if (focusQuarter == 4 && span != Span::Year) continue;
      if (focusQuarter != 0 && focusQuarter != 4 && span == Span::Year) continue;
      columns.emplace(std::make_pair(c->second.start, c->second.end), Column{c->second.start, c->second.end, days, ""});
      // Keeps `docEnd` at the latest end seen, so no column ends after it; YYYY-MM-DD dates
      // compare correctly as text. An unreadable period end is replaced by the first column's end.
      if (!docEndDate || c->second.end > docEnd) {
        docEnd = c->second.end;
        docEndDate = e;
      }
    }
  }
  x.periodEnd = docEnd;
  std::vector<Column> cols;
  for (auto& [k, c] : columns) cols.push_back(c);
  // Latest end first, and at one end the shorter span first, so a quarter stands before the
  // year-to-date figure with the same end.
  std::sort(cols.begin(), cols.end(), [](const Column& a, const Column& b) {
    if (a.end != b.end) return a.end > b.end;
    return a.days < b.days;
  });
  for (Column& c : cols) {
    const Span span = spanOf(c.days);
    if (span == Span::Year) {
      c.label = c.end + " (FY)";
    } else if (span == Span::ToDate) {
      c.label = c.end + " YTD";
    } else {
      int q = focusQuarter;
      if (docEndDate && q != 0) {
        // Counts back from the document's quarter in steps of about 91.3 days. With focus Q1 at
        // 2024-03-31, a column ending 2023-12-31 is 91 days back, one step, so 1 - 1 - 1 wraps to
        // 3 and gives Q4. One ending 2023-03-31 is 366 days back, four steps, which is 0 modulo 4
        // and stays Q1. readDate cannot fail here, as only readable ends became columns.
        const int64_t apart = dayNumber(*docEndDate) - dayNumber(*readDate(c.end));
        const int64_t back = static_cast<int64_t>(std::llround(static_cast<double>(apart) / 91.3)) % 4;
        q = static_cast<int>(((q - 1 - back) % 4 + 4) % 4) + 1;
      }
      c.label = q ? c.end + " (Q" + std::to_string(q) + ")" : c.end + " (Q)";
    }
  }
  {
    // Keeps one column per label. Of two year-to-date spans with the same end but different
    // lengths, the shorter stays, because the sort put it first.
    std::set<std::string> labelled;
    std::vector<Column> unique;
    for (Column& c : cols)
      if (labelled.insert(c.label).second) unique.push_back(std::move(c));
    cols = std::move(unique);
  }
  // Built after the duplicates are gone, since it stores final positions. Facts of a dropped
  // column find no entry here and are skipped.
  std::unordered_map<std::string, size_t> columnAt;  // "start|end" -> column
  for (size_t i = 0; i < cols.size(); ++i) columnAt[cols[i].start + "|" + cols[i].end] = i;

  // Rows: each line, then one row per single explicit member of its facts.
  std::vector<Row> rows;
  for (const Item& item : items) {
    Row row;
    row.conceptName = item.conceptName;
    row.label = labelOf(labels, item.conceptName, item.preferred);
    row.level = item.level;
    row.abstract = item.abstract;
    row.parent = item.parent;
    row.parentAbstract = item.parentAbstract;
    row.cells.assign(cols.size(), std::nullopt);
    std::vector<Row> breakdown;
    // Holds positions, not pointers, because `breakdown` may move its rows as it grows.
    std::unordered_map<std::string, size_t> breakdownAt;
    if (auto f = in.facts.find(item.conceptName); f != in.facts.end()) {
      for (const Fact& fact : f->second) {
        auto c = in.contexts.find(fact.context);
        if (c == in.contexts.end() || !c->second.duration || c->second.typed || c->second.members > 1) continue;
        auto col = columnAt.find(c->second.start + "|" + c->second.end);
        if (col == columnAt.end()) continue;
        if (c->second.members == 0) {
          // The first fact in document order wins; a repeat for the same line and period is
          // ignored.
          if (!row.cells[col->second]) row.cells[col->second] = fact.value;
          continue;
        }
        const std::string memberKey = c->second.axis + "|" + c->second.member;
        auto at = breakdownAt.find(memberKey);
        if (at == breakdownAt.end()) {
          Row b;
          b.conceptName = item.conceptName;
          b.axis = c->second.axis;
          b.member = c->second.member;
          // The instance writes members and axes as "us-gaap:ProductMember", so they need the
          // underscore form before the label lookup.
          b.memberLabel = labelOf(labels, conceptId(c->second.member));
          b.axisLabel = labelOf(labels, conceptId(c->second.axis));
          b.label = b.memberLabel;
          b.level = item.level + 1;
          b.parent = item.conceptName;
          b.parentAbstract = item.parentAbstract;
          b.cells.assign(cols.size(), std::nullopt);
          at = breakdownAt.emplace(memberKey, breakdown.size()).first;
          breakdown.push_back(std::move(b));
        }
        auto& cell = breakdown[at->second].cells[col->second];
        if (!cell) cell = fact.value;
      }
    }
    // Breakdown rows follow their line directly, in the order their members first appeared.
    rows.push_back(std::move(row));
    for (Row& b : breakdown) rows.push_back(std::move(b));
  }

  // The table.
  velk::Frame& t = x.income;
  // hasIncomeStatement stays true here: the role exists but gave no lines.
  if (rows.empty()) return x;
  auto text = [](const std::string& s) { return s.empty() ? velk::Frame::missing() : velk::Value(s); };
  // One vector per name in statementColumns, in that order. Standard concept, balance, weight and
  // preferred sign are missing in each row, as nothing read above supplies them.
  std::vector<std::vector<velk::Value>> desc(statementColumns().size());
  for (auto& d : desc) d.reserve(rows.size());
  for (const Row& r : rows) {
    const bool dim = !r.axis.empty();
    desc[0].push_back(velk::Value(r.label));
    desc[1].push_back(velk::Value(r.conceptName));
    desc[2].push_back(velk::Frame::missing());
    desc[3].push_back(velk::Value(r.level));
    desc[4].push_back(velk::Value(r.abstract));
    desc[5].push_back(velk::Value(dim));
    desc[6].push_back(velk::Value(dim));
    desc[7].push_back(text(r.axis));
    desc[8].push_back(text(r.member));
    desc[9].push_back(text(r.memberLabel));
    desc[10].push_back(dim ? velk::Value(r.axisLabel + ": " + r.memberLabel) : velk::Frame::missing());
    desc[11].push_back(velk::Frame::missing());
    desc[12].push_back(velk::Frame::missing());
    desc[13].push_back(velk::Frame::missing());
    desc[14].push_back(text(r.parent));
    desc[15].push_back(text(r.parentAbstract));
  }
  for (size_t i = 0; i < desc.size(); ++i) t.addColumn(statementColumns()[i], std::move(desc[i]));
  for (size_t c = 0; c < cols.size(); ++c) {
    std::vector<velk::Value> cells;
    cells.reserve(rows.size());
    for (const Row& r : rows) cells.push_back(r.cells[c] ? velk::Value(*r.cells[c]) : velk::Frame::missing());
    t.addColumn(cols[c].label, std::move(cells));
  }
  return x;
}

}  // namespace app::edgar
