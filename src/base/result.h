// Errors as values: an Error carries its text to the place that decides
// what to do with it; Result<T> is a value or an Error.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
  std::string text;
};

// Status: success, or an Error.
class Status {
 public:
  Status() = default;
  Status(Error e) : err_(std::move(e.text)), failed_(true) {}  // NOLINT: implicit by design
  static Status OK() { return Status(); }
  bool ok() const { return !failed_; }
  const std::string& message() const { return err_; }
  Error error() const { return Error{err_}; }

 private:
  std::string err_;
  bool failed_ = false;
};

template <class T>
class Result {
 public:
  Result(T v) : v_(std::move(v)) {}          // NOLINT: implicit by design
  Result(Error e) : v_(std::move(e)) {}      // NOLINT: implicit by design
  bool ok() const { return v_.index() == 0; }
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  const std::string& message() const { assert(!ok()); return std::get<1>(v_).text; }
  Error error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
