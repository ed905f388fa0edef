#pragma once
// The process's limit on open descriptors.
#include <cstdint>

namespace core {

// Raises the soft limit on open descriptors to the hard limit (or, when that is unlimited, to
// the system's per-process ceiling), so that a server reaches its own connection limit before
// the system's. Call it at start, before other threads exist. Returns the soft limit in force
// afterwards (unchanged when it could not be raised).
std::uint64_t raise_open_files_limit();

}  // namespace core
