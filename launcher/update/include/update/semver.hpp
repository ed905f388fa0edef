#pragma once
// Semantic versions: major.minor.patch with optional pre-release and build identifiers, ordered
// as the versioning rules prescribe, with the build identifiers as the last tie-break.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // identifiers after "-"
  std::vector<std::string> build;  // identifiers after "+"

  std::string text() const;
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Strict: no leading "v", no blanks, no leading zeros in numbers or numeric pre-release
// identifiers, no empty identifiers. Error: "invalid version `{text}`: {reason}".
core::Result<SemVer> parse_semver(std::string_view text);

// Pre-release order: numeric identifiers compare as numbers and rank below alphanumeric ones,
// which compare as ASCII text; a shorter list that is a prefix of a longer one ranks first. Build
// identifiers compare the same way, and a version without them ranks first.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace update
