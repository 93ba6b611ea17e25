// A small document-layout printer: the value becomes a tree of texts, line
// breaks and groups; a group is laid out on one line when the rest of that
// line fits the width and ribbon, else each of its breaks starts a new line.
#include "velk/pformat.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "velk/record.h"

namespace velk {
namespace {

// BreakParent prints nothing and keeps every group around it broken (after a
// trailing comment, which must end its line).
enum class NodeKind { Text, Line, SoftLine, BreakParent, Nest, Group, Concat };

struct Node {
  NodeKind kind = NodeKind::Text;
  std::string text;           // Text
  int indent = 0;             // Nest
  std::vector<int> children;  // Nest, Group (one child), Concat
};

// Deep nesting is cut off here, so a cycle of shared records cannot run away.
constexpr int kMaxDepth = 200;

class Builder {
 public:
  explicit Builder(const PformatOptions& o) : opt_(o) {}

  int text(std::string s) {
    Node n;
    n.text = std::move(s);
    return add(std::move(n));
  }
  int line(NodeKind k) {
    Node n;
    n.kind = k;
    return add(std::move(n));
  }
  int concat(std::vector<int> parts) {
    Node n;
    n.kind = NodeKind::Concat;
    n.children = std::move(parts);
    return add(std::move(n));
  }
  int nest(int child) {
    Node n;
    n.kind = NodeKind::Nest;
    n.indent = opt_.indent;
    n.children = {child};
    return add(std::move(n));
  }
  int group(int child) {
    Node n;
    n.kind = NodeKind::Group;
    n.children = {child};
    return add(std::move(n));
  }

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
    return group(concat({text(left), nest(concat(std::move(inner))), line(NodeKind::SoftLine), text(right)}));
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

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  int add(Node n) {
    nodes_.push_back(std::move(n));
    return static_cast<int>(nodes_.size() - 1);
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
    const Value fields = o.fields(o.ptr);
    const std::string name = recordName(*o.type);
    if (fields.kind() != Value::Kind::Map)
      return group(concat({text(name + "("), value(fields, depth + 1), text(")")}));
    std::vector<int> entries;
    for (const auto& [k, x] : fields.asMap())
      entries.push_back(group(concat({text(k.str() + "="), value(x, depth + 1)})));
    return bracket(name + "(", std::move(entries), ")", 0);
  }

  const PformatOptions& opt_;
  std::vector<Node> nodes_;
};

struct Cmd {
  int indent;
  bool flat;
  int node;
};

class Layout {
 public:
  Layout(const std::vector<Node>& nodes, const PformatOptions& o) : nodes_(nodes), opt_(o) {}

  std::string run(int root) {
    std::vector<Cmd> stack{{0, false, root}};
    while (!stack.empty()) {
      Cmd c = stack.back();
      stack.pop_back();
      const Node& n = nodes_[c.node];
      switch (n.kind) {
        case NodeKind::Text:
          out_ += n.text;
          col_ += static_cast<int>(n.text.size());
          break;
        case NodeKind::Concat:
          for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({c.indent, c.flat, *it});
          break;
        case NodeKind::Nest:
          stack.push_back({c.indent + n.indent, c.flat, n.children[0]});
          break;
        case NodeKind::Group: {
          bool flat = c.flat || fits({c.indent, true, n.children[0]}, stack);
          stack.push_back({c.indent, flat, n.children[0]});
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
    std::vector<Cmd> todo{first};
    std::size_t next = rest.size();
    while (room >= 0) {
      if (todo.empty()) {
        if (next == 0) return true;
        todo.push_back(rest[--next]);
      }
      Cmd c = todo.back();
      todo.pop_back();
      const Node& n = nodes_[c.node];
      switch (n.kind) {
        case NodeKind::Text:
          room -= static_cast<int>(n.text.size());
          break;
        case NodeKind::Concat:
          for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) todo.push_back({c.indent, c.flat, *it});
          break;
        case NodeKind::Nest:
        case NodeKind::Group:
          todo.push_back({c.indent, c.flat, n.children[0]});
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

  const std::vector<Node>& nodes_;
  const PformatOptions& opt_;
  std::string out_;
  int col_ = 0;
  int lineIndent_ = 0;
};

}  // namespace

std::string pformat(const Value& v, const PformatOptions& options) {
  Builder b(options);
  int root = b.value(v, 0);
  return Layout(b.nodes(), options).run(root);
}

}  // namespace velk
