// Whether a table mover may go on writing. The mover asks before each
// chunk, each page's insert and the source delete; whoever runs it decides
// (a run answers with its hold on the database). An answer of "stop" is
// final: the mover writes nothing more and leaves the line to its caller.
#pragma once

#include <string>

#include "base/result.h"

namespace mover {

class GoOn {
 public:
  virtual ~GoOn() = default;
  // OK to go on writing; an error (why not) stops the writes for good.
  virtual base::Status mayGoOn() = 0;
  // True once mayGoOn has answered with an error.
  virtual bool stopped() const = 0;
  // A statement that every write transaction runs last before its COMMIT,
  // on the same connection, or empty for none. It changes exactly one row
  // while the writes may go on; when it changes none, the transaction is
  // rolled back and mayGoOn() says why the writes stop. (On a cluster it
  // writes the run's lease row, so that two runs conflict in certification
  // instead of committing side by side.)
  virtual std::string leaseWrite() const { return {}; }
};

}  // namespace mover
