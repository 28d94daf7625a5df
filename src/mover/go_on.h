// Whether a table mover may go on writing. The mover asks before each
// chunk, each page's insert and the source delete; whoever runs it decides
// (a run answers with its hold on the database, and with "stop" once the
// process was asked to end). An answer of "stop" is final: the mover starts
// nothing new and leaves the line to its caller. What it may still write is
// the undo of its own writes (mayUndo): the paged mode's removal of the
// copies it made of rows that stay live.
#pragma once

#include <string>

#include "base/result.h"

namespace mover {

class GoOn {
 public:
  virtual ~GoOn() = default;
  // OK to go on writing; an error (why not) stops the writes for good.
  virtual base::Status mayGoOn() = 0;
  // True once the writes may not go on: mayGoOn has answered with an error,
  // or would.
  virtual bool stopped() const = 0;
  // After a stop: OK when the mover may still undo its own writes (the
  // stop was asked for and the hold is intact); an error when nothing at all
  // may be written. A GoOn whose only stop is a lost hold answers as
  // mayGoOn does.
  virtual base::Status mayUndo() { return mayGoOn(); }
  // A statement that every write transaction runs last before its COMMIT,
  // on the same connection, or empty for none. It changes exactly one row
  // while the writes may go on; when it changes none, the transaction is
  // rolled back and mayGoOn() says why the writes stop. (On a cluster it
  // writes the run's lease row, so that two runs conflict in certification
  // instead of committing side by side.)
  virtual std::string leaseWrite() const { return {}; }
};

}  // namespace mover
