#pragma once
// The library's two process-wide concurrency limits: per-item check tasks (one per bundle or bundle
// folder) and HTTP downloads. Each is set once, at start-up; the first value stays in force.
//
// Until a limit is set, work takes its permits from a built-in limit of the same size the launcher
// sets (32 checks, 10 downloads), so nothing ever fans out unbounded. Setting the limit later still
// succeeds once; work that asks for a permit after that uses the new limit.
#include <cstddef>

#include "core/async.hpp"
#include "core/error.hpp"

namespace qxbuildtool {

inline constexpr std::size_t default_validation_permits = 32;
inline constexpr std::size_t default_download_permits = 10;

// "Limit already set" when that limit was set before (the new value is discarded).
core::Status set_validation_limit(std::size_t permits);
core::Status set_download_limit(std::size_t permits);

// The limit in force now: the one set, else the built-in default. Never freed.
core::CountingLimit& validation_limit();
core::CountingLimit& download_limit();

}  // namespace qxbuildtool
