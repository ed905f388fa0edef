#pragma once
// The content of installed.json in the launcher's ReShade folder.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_record.hpp"

namespace launch {

struct InstalledMarker {
  std::string version;
  std::vector<std::string> shader_packs;
  bool operator==(const InstalledMarker&) const = default;
};

core::Result<InstalledMarker> parse_installed_marker(std::string_view text);
std::string installed_marker_to_pretty_json(const InstalledMarker& marker);  // the file's content

}  // namespace launch

template <>
struct core::json::Codec<launch::InstalledMarker> : core::json::RecordCodec<launch::InstalledMarker> {
  static const Record<launch::InstalledMarker>& record();
};
