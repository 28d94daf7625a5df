// Errors as values: an Error carries its text and a small code to the place
// that decides what to do with it; Result<T> is a value or an Error. Both
// must be looked at: ignoring one is a compile warning.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

// What kind of failure an error is, for callers that act on the kind rather
// than on the text.
enum class Code : unsigned char {
  Failed,          // anything not named below
  NotFound,        // a single-row fetch found no row
  Server,          // the server answered with an error
  ConnectionLost,  // the connection broke: the statement's outcome is unknown
  Refused,         // refused by this program before anything was sent
};

struct Error {
  std::string text;
  Code code = Code::Failed;
  // The server's own number for the error it answered (1213, 1062, ...),
  // for callers that act on which error it was; none for an error of this
  // program or of the client library. An error whose text quotes a server
  // error keeps its number (quoting).
  std::optional<unsigned> serverErrno = std::nullopt;
};

// An error whose text quotes `inner`'s (a line that wraps it): the server's
// number goes with it.
inline Error quoting(const Error& inner, std::string text, Code code = Code::Failed) {
  return Error{std::move(text), code, inner.serverErrno};
}

// Status: success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e)  // NOLINT: implicit by design
      : err_(std::move(e.text)), code_(e.code), serverErrno_(e.serverErrno), failed_(true) {}
  static Status OK() { return Status(); }
  bool ok() const { return !failed_; }
  const std::string& message() const { return err_; }
  // Meaningful only when !ok().
  Code code() const { return code_; }
  Error error() const { return Error{err_, code_, serverErrno_}; }

 private:
  std::string err_;
  Code code_ = Code::Failed;
  std::optional<unsigned> serverErrno_;
  bool failed_ = false;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T v) : v_(std::move(v)) {}          // NOLINT: implicit by design
  Result(Error e) : v_(std::move(e)) {}      // NOLINT: implicit by design
  bool ok() const { return v_.index() == 0; }
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  const std::string& message() const { assert(!ok()); return std::get<1>(v_).text; }
  Code code() const { assert(!ok()); return std::get<1>(v_).code; }
  Error error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
