#pragma once
#include <cstdint>

namespace peers {
// How many exceptions this process has raised so far: throws, and rethrows of stored ones.
std::uint64_t exceptions_raised();
}  // namespace peers
