#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core {

std::string sha256_hex(std::string_view data);

// Of the whole file, or the system's text for the fault in opening or reading it ("No such file or
// directory (os error 2)"). Blocks: call it from the blocking pool.
Result<std::string> file_sha256(const std::filesystem::path& path);

// Of an open file from its current position to its end; the descriptor stays open.
Result<std::string> open_file_sha256(int fd);

}  // namespace core
