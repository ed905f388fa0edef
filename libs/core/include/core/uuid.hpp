#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core {

// A 128-bit identifier. Written as 36 lower-case hyphenated characters; read from the simple
// (32 digits), hyphenated, braced and URN forms, digits in either case.
class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid random_v4();
  static Result<Uuid> parse(std::string_view text);  // error: "UUID parsing failed: {reason}"

  std::string to_string() const;
  bool is_nil() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace core

template <>
struct std::hash<core::Uuid> {
  std::size_t operator()(const core::Uuid& u) const noexcept;
};

template <>
struct fmt::formatter<core::Uuid> : fmt::formatter<std::string_view> {
  auto format(const core::Uuid& u, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(u.to_string(), ctx);
  }
};
