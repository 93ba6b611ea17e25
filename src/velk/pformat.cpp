// A small document-layout printer: the value becomes a tree of texts, line
// breaks and groups; a group is laid out on one line when the rest of that
// line fits the width and ribbon, else each of its breaks starts a new line.
#include "velk/pformat.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "velk/record.h"

namespace velk {
namespace {

// BreakParent prints nothing and keeps every group around it broken (after a
// trailing comment, which must end its line).
enum class NodeKind { Text, Line, SoftLine, BreakParent, Nest, Group, Concat };

// Texts and child lists live in two shared pools (one allocation each, not
// one per node).
struct Node {
  NodeKind kind = NodeKind::Text;
  int indent = 0;       // Nest
  uint32_t off = 0;     // Text: into the text pool; others: into the child pool
  uint32_t count = 0;   // Text: its length; others: how many children
};

struct Doc {
  std::vector<Node> nodes;
  std::string texts;
  std::vector<int> children;
  std::string_view text(const Node& n) const { return std::string_view(texts).substr(n.off, n.count); }
  const int* kids(const Node& n) const { return children.data() + n.off; }
};

// Deep nesting is cut off here, so a cycle of shared records cannot run away.
constexpr int kMaxDepth = 200;

class Builder {
 public:
  Builder(const PformatOptions& o, Doc& doc) : opt_(o), doc_(doc) {
    doc_.nodes.clear();
    doc_.texts.clear();
    doc_.children.clear();
  }

  int text(std::string_view s) { return text(s, {}); }
  // Two pieces as one text, with no joined copy made first.
  int text(std::string_view a, std::string_view b) {
    Node n;
    n.off = static_cast<uint32_t>(doc_.texts.size());
    n.count = static_cast<uint32_t>(a.size() + b.size());
    doc_.texts.append(a);
    doc_.texts.append(b);
    return add(n);
  }
  int line(NodeKind k) {
    Node n;
    n.kind = k;
    return add(n);
  }
  int concat(std::initializer_list<int> parts) { return withChildren(NodeKind::Concat, parts.begin(), parts.size()); }
  int concat(const std::vector<int>& parts) { return withChildren(NodeKind::Concat, parts.data(), parts.size()); }
  int nest(int child) {
    int id = withChildren(NodeKind::Nest, &child, 1);
    doc_.nodes[id].indent = opt_.indent;
    return id;
  }
  int group(int child) { return withChildren(NodeKind::Group, &child, 1); }

  // left, the entries separated by ", " or a break, right; one group.
  int bracket(const std::string& left, std::vector<int> entries, const std::string& right,
              std::size_t dropped) {
    if (entries.empty() && dropped == 0) return text(left + right);
    std::vector<int> inner{line(NodeKind::SoftLine)};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) inner.push_back(concat({text(","), line(NodeKind::Line)}));
      inner.push_back(entries[i]);
    }
    if (dropped) {
      if (!entries.empty()) inner.push_back(concat({text(","), line(NodeKind::Line)}));
      inner.push_back(text("...  # ...and " + std::to_string(dropped) + " more elements"));
      inner.push_back(line(NodeKind::BreakParent));
    }
    return group(concat({text(left), nest(concat(inner)), line(NodeKind::SoftLine), text(right)}));
  }

  int value(const Value& v, int depth) {
    if (depth > kMaxDepth) return text("...");
    switch (v.kind()) {
      case Value::Kind::List:
        return sequence("[", v.asList(), "]", depth);
      case Value::Kind::Tuple: {
        const auto& items = v.asTuple().items;
        if (items.size() == 1) return group(concat({text("("), value(items[0], depth + 1), text(",)")}));
        return sequence("(", items, ")", depth);
      }
      case Value::Kind::Set: {
        const auto& items = v.asSet().items();
        if (items.empty()) return text("set()");
        return sequence("{", items, "}", depth);
      }
      case Value::Kind::Map:
        return mapping(v.asMap(), depth);
      case Value::Kind::Object:
        return object(v, depth);
      default:
        return text(v.repr());
    }
  }

  const Doc& doc() const { return doc_; }

 private:
  int add(Node n) {
    doc_.nodes.push_back(n);
    return static_cast<int>(doc_.nodes.size() - 1);
  }
  int withChildren(NodeKind k, const int* first, size_t count) {
    Node n;
    n.kind = k;
    n.off = static_cast<uint32_t>(doc_.children.size());
    n.count = static_cast<uint32_t>(count);
    doc_.children.insert(doc_.children.end(), first, first + count);
    return add(n);
  }

  int sequence(const char* left, const std::vector<Value>& items, const char* right, int depth) {
    std::size_t shown = std::min(items.size(), opt_.maxSeqLen);
    std::vector<int> entries;
    entries.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) entries.push_back(value(items[i], depth + 1));
    return bracket(left, std::move(entries), right, items.size() - shown);
  }

  int mapping(const Map& m, int depth) {
    std::size_t shown = std::min(m.size(), opt_.maxSeqLen);
    std::vector<int> entries;
    entries.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& [k, v] = m.entries()[i];
      entries.push_back(group(concat({value(k, depth + 1), text(": "), value(v, depth + 1)})));
    }
    return bracket("{", std::move(entries), "}", m.size() - shown);
  }

  int object(const Value& v, int depth) {
    const Object& o = v.asObject();
    if (!o.fields || !o.type) return text(v.repr());
    const std::string& name = nameOf(*o.type);
    // The fields are laid out as the record names them, with no map between.
    struct Reading {
      Builder* b;
      int depth;
      std::vector<int> entries;
    } reading{this, depth, {}};
    const Fields::Reader reader{[](void* self, std::string_view k, Value&& x) {
                                  auto* r = static_cast<Reading*>(self);
                                  const int key = r->b->text(k, "=");
                                  r->entries.push_back(r->b->group(r->b->concat({key, r->b->value(x, r->depth + 1)})));
                                },
                                &reading};
    Value fields;
    if (readFields(o, reader, fields)) return bracket(name + "(", std::move(reading.entries), ")", 0);
    if (fields.kind() != Value::Kind::Map)
      return group(concat({text(name, "("), value(fields, depth + 1), text(")")}));
    std::vector<int> entries;
    entries.reserve(fields.asMap().size());
    for (const auto& [k, x] : fields.asMap()) {
      const int key = k.kind() == Value::Kind::Text ? text(k.asText(), "=") : text(k.str(), "=");
      entries.push_back(group(concat({key, value(x, depth + 1)})));
    }
    return bracket(name + "(", std::move(entries), ")", 0);
  }

  // A record type's printed name, demangled once per type and thread.
  static const std::string& nameOf(const std::type_info& type) {
    thread_local std::deque<std::pair<const std::type_info*, std::string>> names;  // stable references
    for (const auto& [t, n] : names)
      if (*t == type) return n;
    names.emplace_back(&type, recordName(type));
    return names.back().second;
  }

  const PformatOptions& opt_;
  Doc& doc_;
};

struct Cmd {
  int indent;
  bool flat;
  int node;
  uint32_t next = 0;  // fits(): the next child of a Concat to read
};

class Layout {
 public:
  Layout(const Doc& doc, const PformatOptions& o) : doc_(doc), opt_(o) {}

  std::string run(int root) {
    out_.reserve(doc_.texts.size() + doc_.texts.size() / 2);
    std::vector<Cmd> stack{{0, false, root}};
    while (!stack.empty()) {
      Cmd c = stack.back();
      stack.pop_back();
      const Node& n = doc_.nodes[c.node];
      const int* kids = doc_.kids(n);
      switch (n.kind) {
        case NodeKind::Text:
          out_ += doc_.text(n);
          col_ += static_cast<int>(n.count);
          break;
        case NodeKind::Concat:
          for (uint32_t i = n.count; i-- > 0;) stack.push_back({c.indent, c.flat, kids[i]});
          break;
        case NodeKind::Nest:
          stack.push_back({c.indent + n.indent, c.flat, kids[0]});
          break;
        case NodeKind::Group: {
          bool flat = c.flat || fits({c.indent, true, kids[0]}, stack);
          stack.push_back({c.indent, flat, kids[0]});
          break;
        }
        case NodeKind::Line:
        case NodeKind::SoftLine:
          if (c.flat) {
            if (n.kind == NodeKind::Line) {
              out_ += ' ';
              ++col_;
            }
            break;
          }
          newline(c.indent);
          break;
        case NodeKind::BreakParent:
          break;
      }
    }
    return std::move(out_);
  }

 private:
  void newline(int indent) {
    // No blanks left at the end of a line.
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent), ' ');
    col_ = indent;
    lineIndent_ = indent;
  }

  // Whether `first` laid flat, then the rest up to the next line break, stays
  // within the width and the ribbon.
  bool fits(Cmd first, const std::vector<Cmd>& rest) const {
    int room = std::min(opt_.width - col_, lineIndent_ + opt_.ribbon - col_);
    std::vector<Cmd>& todo = todo_;
    todo.clear();
    todo.push_back(first);
    std::size_t next = rest.size();
    while (room >= 0) {
      if (todo.empty()) {
        if (next == 0) return true;
        todo.push_back(rest[--next]);
      }
      Cmd c = todo.back();
      todo.pop_back();
      const Node& n = doc_.nodes[c.node];
      const int* kids = doc_.kids(n);
      switch (n.kind) {
        case NodeKind::Text:
          room -= static_cast<int>(n.count);
          break;
        case NodeKind::Concat:
          // One child at a time: a long list is read only as far as the line goes.
          if (c.next < n.count) {
            todo.push_back({c.indent, c.flat, c.node, c.next + 1});
            todo.push_back({c.indent, c.flat, kids[c.next]});
          }
          break;
        case NodeKind::Nest:
        case NodeKind::Group:
          todo.push_back({c.indent, c.flat, kids[0]});
          break;
        case NodeKind::Line:
        case NodeKind::SoftLine:
          if (!c.flat) return true;
          if (n.kind == NodeKind::Line) --room;
          break;
        case NodeKind::BreakParent:
          if (c.flat) return false;
          break;
      }
    }
    return false;
  }

  const Doc& doc_;
  const PformatOptions& opt_;
  mutable std::vector<Cmd> todo_;  // fits()'s work list, kept between calls
  std::string out_;
  int col_ = 0;
  int lineIndent_ = 0;
};

}  // namespace

std::string pformat(const Value& v, const PformatOptions& options) {
  // The document's pools keep their capacity from one rendering to the next.
  thread_local Doc doc;
  Builder b(options, doc);
  int root = b.value(v, 0);
  return Layout(b.doc(), options).run(root);
}

}  // namespace velk
