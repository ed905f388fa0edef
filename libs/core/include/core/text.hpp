#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace core {

// UTF-8 text of a path; bytes that are not valid UTF-8 become U+FFFD, one per maximal bad sequence.
std::string path_to_text(const std::filesystem::path& p);

// The same repair for any byte string.
std::string to_valid_utf8(std::string_view bytes);

// Without ASCII white space (blank, tab, line breaks, vertical tab, form feed) at either end.
std::string_view trim_ascii(std::string_view s);

}  // namespace core
