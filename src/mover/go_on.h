// Whether a table mover may go on writing. The mover asks before each
// chunk, each page's insert and the source delete; whoever runs it decides
// (a run answers with its hold on the database). An answer of "stop" is
// final: the mover writes nothing more and leaves the line to its caller.
#pragma once

#include "base/result.h"

namespace mover {

class GoOn {
 public:
  virtual ~GoOn() = default;
  // OK to go on writing; an error (why not) stops the writes for good.
  virtual base::Status mayGoOn() = 0;
  // True once mayGoOn has answered with an error.
  virtual bool stopped() const = 0;
};

}  // namespace mover
