#pragma once
// Errors as values: an Error carries its whole message and, when it wraps another error,
// that cause. Messages read "context: cause", built where the failure happens and wrapped
// on the way up; only the command shell prints them.

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace talvo {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr for an error made where the failure happened.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T = void>
using Result = tl::expected<T, Error>;

namespace detail {
template <typename... Args>
const Error* firstError(const Args&... args) {
  const Error* found = nullptr;
  [[maybe_unused]] auto consider = [&found](const auto& arg) {
    if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, Error>) {
      if (found == nullptr) found = &arg;
    }
  };
  (consider(args), ...);
  return found;
}
}  // namespace detail

// errorf("registering with relay: {}", err) formats like fmt::format, with an Error argument
// printed as its message; the first Error argument becomes the cause (Go's %w).
template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::string message = fmt::format(format, std::forward<Args>(args)...);
  if (const Error* cause = detail::firstError(args...)) return Error(std::move(message), *cause);
  return Error(std::move(message));
}

// fail(...) is errorf(...) as the error side of a Result.
template <typename... Args>
tl::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return tl::unexpected<Error>(errorf(format, std::forward<Args>(args)...));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace talvo

template <>
struct fmt::formatter<talvo::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const talvo::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
