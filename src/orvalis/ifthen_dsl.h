// The flow language: named trigger predicates joined into peer groups ("|")
// and trees ("->", "@" for the flow itself), ending in a start statement.
// Its grammar text, a hand-written parser that builds the grammar's parse
// trees, the syntax-tree records, the conversion between the two, and the
// checks a program passes before anything is built from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velk/value.h"

namespace orvalis {

class IfThen;
class IfThenIntent;
class IfThenRuntime;
using PredicateId = int64_t;  // as the runtime names its ids

// The grammar in lark notation (the parser below accepts exactly its language
// and builds its trees).
extern const char* const IFTHEN_GRAMMAR;

// Every syntax and validation failure of a flow program.
struct DSLValidationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- syntax trees ----------------------------------------------------------

struct FlowAST {
  enum class Kind { Identifier, Self, Tree, Peer };
  explicit FlowAST(Kind k) : kind(k) {}
  virtual ~FlowAST() = default;
  FlowAST(const FlowAST&) = delete;
  FlowAST& operator=(const FlowAST&) = delete;
  const Kind kind;
};
using FlowPtr = std::unique_ptr<FlowAST>;

struct IdentifierRef : FlowAST {
  explicit IdentifierRef(std::string name_) : FlowAST(Kind::Identifier), name(std::move(name_)) {}
  std::string name;
};

struct SelfRef : FlowAST {
  SelfRef() : FlowAST(Kind::Self) {}
};

struct TreeExpr : FlowAST {
  TreeExpr(FlowPtr active_, FlowPtr waiting_)
      : FlowAST(Kind::Tree), active(std::move(active_)), waiting(std::move(waiting_)) {}
  ~TreeExpr() override;  // unlinks long chains without deep recursion
  FlowPtr active;
  FlowPtr waiting;
};

struct PeerExpr : FlowAST {
  explicit PeerExpr(std::vector<FlowPtr> peers_) : FlowAST(Kind::Peer), peers(std::move(peers_)) {}
  std::vector<FlowPtr> peers;
};

struct PredicateAssignment {
  std::string name;
  std::string predicate;  // escapes decoded
};

struct FlowDefinition {
  std::string name;
  FlowPtr expr;
};

using FlowStatement = std::variant<PredicateAssignment, FlowDefinition>;

// A converted program: its statements in source order and the names of its
// start statement (a name written twice is listed twice).
struct FlowProgram {
  std::vector<FlowStatement> statements;
  std::vector<std::string> start_names;
};

// Text of an expression for messages and tests: "a", "@", "(a -> b)", "[a | b]".
std::string flowText(const FlowAST& e);

// ---- parse trees -------------------------------------------------------------

// A node of the grammar's parse tree: a rule or alias with its children, or
// a token (IDENTIFIER, STRING with its quotes). Token texts point into the
// parsed text, which must outlive the tree.
struct ParseNode {
  const char* name = "";
  std::string_view text;  // tokens only
  std::vector<ParseNode> children;
  bool token = false;
};

// Nesting of "(" and "->" deeper than this is refused as a syntax error, so
// no text can exhaust the stack.
inline constexpr int kMaxFlowNesting = 400;

// Parses a whole program. Throws ParseError: UnexpectedCharacters at the line
// and column (from 1) where the text stops being a program, UnexpectedEnd
// (line and column 0) when it ends too early.
ParseNode parseFlowTree(std::string_view text);

// Tree text in one line: rule(child,...) and TYPE='text' tokens, as the tests
// print lark's trees.
std::string parseTreeText(const ParseNode& n);

// The character named in "\N{name}" (Unicode names and their corrections, by
// ICU), or none.
std::optional<char32_t> unicodeCharByName(std::string_view name);

// Converts a parse tree bottom-up, one operation per node name.
class IfThenDSLTransformer {
 public:
  using Result = std::variant<std::monostate, std::string, FlowPtr, FlowStatement,
                              std::pair<std::string, std::vector<std::string>>, FlowProgram>;

  // The program of a whole parse tree. A malformed escape throws
  // velk::ValueTypeError ("UnicodeDecodeError").
  FlowProgram transform(const ParseNode& tree) const;

  std::string IDENTIFIER(const ParseNode& token) const;
  std::string STRING(const ParseNode& token) const;
  PredicateAssignment assignment(std::string name, std::string text) const;
  FlowDefinition flow_def(std::string name, FlowPtr expr) const;
  FlowPtr identifier_ref(std::string name) const;
  FlowPtr self_ref() const;
  FlowPtr tree_expr(FlowPtr left, FlowPtr right) const;
  FlowPtr peer_expr(std::vector<FlowPtr> members) const;
  std::pair<std::string, std::vector<std::string>> start_statement(std::vector<std::string> names) const;
  FlowProgram program(std::vector<FlowStatement> statements,
                      std::vector<std::pair<std::string, std::vector<std::string>>> starts) const;

 private:
  FlowPtr expr(const ParseNode& n) const;
};

// Parses one predicate text for validation; throws the trigger parser's
// error on bad text and stores nothing.
using PredicateSyntaxCheck = std::function<void(const std::string& text)>;

// What one load made: the count and ids the loader reports, and every id it
// created on the way (named or not), which is what undoing the load removes.
struct FlowLoadResult {
  int64_t created_count = 0;
  std::set<PredicateId> start_ids;
  std::set<PredicateId> all_ids;  // the ids bound to names
  // Every id `parse`, `tree` and `peers` returned during the load: the named
  // ones and the inner trees, groups and self-loop trees no name reaches.
  std::set<PredicateId> created_ids;
};

// The creation order of a program cannot be made: a flow names itself. The
// names along the cycle, the first repeated at the end.
struct FlowCycleError : velk::ValueTypeError {
  explicit FlowCycleError(std::vector<std::string> cycle_);
  std::vector<std::string> cycle;
};

// Name -> the names it needs first; predicates first, then flows, each in
// definition order, and each set in order of first mention.
using FlowDependencies = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The half of a load that touches no runtime: the program parsed, converted
// and validated, and each predicate read (by its name; names are unique once
// validated). A file of thousands of predicates is prepared on a worker.
struct PreparedFlow {
  FlowProgram program;
  std::map<std::string, std::shared_ptr<IfThenIntent>> intents;
};

// Reads flow programs and builds them in a trigger runtime: parse,
// conversion, validation, creation in dependency order, the self-reference
// rewiring and the activation of the start names.
class IfThenDSLLoader {
 public:
  // A loader over a new, empty runtime of its own.
  IfThenDSLLoader();
  // A loader over `runtime`, which must outlive it.
  explicit IfThenDSLLoader(IfThenRuntime& runtime);

  // Everything a load creates goes into this runtime.
  IfThenRuntime* ifthenRuntime;
  IfThenDSLTransformer transformer;

  // Loads one program. Throws DSLValidationError for syntax and validation
  // failures, the decoding error of a malformed escape and FlowCycleError
  // before anything is created; errors of creation leave what was made
  // stored and inactive.
  FlowLoadResult load(const std::string& dsl_text, bool activate = true) const;
  // The two halves of load: prepare (it throws what load throws before
  // anything is created, and may run on any thread) and build (in this
  // loader's runtime).
  static PreparedFlow prepare(const std::string& dsl_text, const IfThen& reader);
  FlowLoadResult build(PreparedFlow prepared, bool activate = true) const;

  // Steps 1 and 2 of a load: parse and convert. A syntax error becomes a
  // DSLValidationError with the loader's message; a malformed escape passes
  // as the decoding error.
  FlowProgram parseProgram(const std::string& dsl_text) const;

  // The five rules, in order; the first broken one throws DSLValidationError.
  // `checkPredicate` is the trigger parser of the runtime the program is for.
  static void _validate_dsl(const std::vector<FlowStatement>& statements, const std::vector<std::string>& start_names,
                            const PredicateSyntaxCheck& checkPredicate);
  // The cycle rule over flows by name, in definition order.
  static void _check_circular_deps(const std::vector<std::pair<std::string, const FlowAST*>>& flows);

  static FlowDependencies _build_dependencies(const std::vector<std::pair<std::string, std::string>>& predicates,
                                              const std::vector<std::pair<std::string, const FlowAST*>>& flows);
  // Every name after the names it needs, in waves (the first wave in table
  // order). Throws FlowCycleError.
  static std::vector<std::string> creationOrder(const FlowDependencies& deps);

  // The line of a syntax error with a caret under its column; of a long
  // line only the part around the column, its cuts marked.
  static std::string _get_error_context(const std::vector<std::string>& lines, int line_no, int col_no);
  // The message of a syntax error at `line`/`column` (0 when the text ended
  // too early) with the parser's description.
  static std::string syntaxErrorMessage(const std::string& dsl_text, int line, int column,
                                        const std::string& description);

 private:
  std::shared_ptr<IfThenRuntime> own_;
};

}  // namespace orvalis
