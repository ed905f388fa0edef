#pragma once
// The error type every module returns: the text is what the user or the front-end sees, unchanged.
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace core {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& what() const noexcept { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace core
