// Result<T>: a value or an error. Every module and command boundary returns
// one; error texts carry their context and are shown as they stand. An error
// that callers tell apart by its parts is a type of its own with a `message`
// member, Result<T, ThatError>, so its parts travel with its text, not beside it.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace nalvo {

// What kind of failure an error is, beside its text: a caller that must tell
// failures apart decides by the kind, never by the words. The names are
// manifest/commands.json's "errors", the kinds a page call can answer. The
// one list: the enum, the names and kErrorKinds are all made from it.
#define NALVO_ERROR_KINDS(X)            \
  X(Failed, "failed")                   \
  X(UnknownCommand, "unknown_command")  \
  X(InvalidArgs, "invalid_args")        \
  X(ChannelClosed, "channel_closed")    \
  X(Refused, "refused")                 \
  X(Dropped, "dropped")                 \
  X(Keyring, "keyring")                 \
  X(InsecureAddress, "insecure_address")

enum class ErrorKind : unsigned char {
#define NALVO_ERROR_KIND_ENUM(kind, name) kind,
  NALVO_ERROR_KINDS(NALVO_ERROR_KIND_ENUM)
#undef NALVO_ERROR_KIND_ENUM
};

// Every kind, in the list's order.
inline constexpr ErrorKind kErrorKinds[] = {
#define NALVO_ERROR_KIND_ITEM(kind, name) ErrorKind::kind,
    NALVO_ERROR_KINDS(NALVO_ERROR_KIND_ITEM)
#undef NALVO_ERROR_KIND_ITEM
};

constexpr const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
#define NALVO_ERROR_KIND_CASE(kind, name) \
  case ErrorKind::kind:                   \
    return name;
    NALVO_ERROR_KINDS(NALVO_ERROR_KIND_CASE)
#undef NALVO_ERROR_KIND_CASE
  }
  return "failed";
}

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Failed;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::Failed) {
  return Error{std::move(message), kind};
}

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  // The error whole, with its parts.
  const E& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  const E& failure() const { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace nalvo
