// Trigger files: a YAML document whose "predicates" map names single
// predicates (an "if" text), trees ("active" and "waiting") and peer groups
// ("peers"), and whose "start" list names the entries to activate. The
// loader creates every entry in the runtime after the entries it names.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>

#include "orvalis/ifthen.h"

namespace orvalis {

// A trigger file the loader cannot read; the text says why.
struct TriggerFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class IfThenConfigLoader {
 public:
  explicit IfThenConfigLoader(IfThenRuntime& runtime) : ifthenRuntime(runtime) {}

  struct Loaded {
    int created = 0;
    std::set<PredicateId> start;  // the ids of the start entries
    std::set<PredicateId> all;    // the ids of every entry created
  };
  // Reads the document as PyYAML's safe loading types it and creates its
  // entries; with `activate` the start entries are activated too. Throws
  // TriggerFileError (YAML syntax, structure, cycles, unknown names) or the
  // parse errors of a trigger text; entries created before a failure stay.
  Loaded load(std::string_view yamltext, bool activate = true);
  // Activates each id once (plain activation).
  void activate(const std::set<PredicateId>& pids);

  // The half of a load that touches no runtime: the document read and each
  // entry's "if" text read (or the failure reading it, met again when the
  // entry is created). A file of thousands of entries is prepared on a worker.
  struct Prepared {
    velk::Value doc;
    std::map<const velk::Value*, std::shared_ptr<IfThenIntent>> intents;  // by the "if" value
    std::map<const velk::Value*, std::exception_ptr> failures;
  };
  // Throws TriggerFileError for a document the reader refuses; may run on
  // any thread.
  static Prepared prepare(std::string_view yamltext, const IfThen& reader);
  // load's second half, in this loader's runtime.
  Loaded build(Prepared prepared, bool activate = true);

  IfThenRuntime& ifthenRuntime;
};

}  // namespace orvalis
