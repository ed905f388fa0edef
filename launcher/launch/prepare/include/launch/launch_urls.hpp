#pragma once
// The launch's URL helpers: the HTTPS form of a URL, whether its host is local, and the offline
// folder as the runner reads it.
#include <filesystem>
#include <string>
#include <string_view>

namespace launch {

// The first "http://" replaced by "https://", wherever it stands.
std::string upgrade_http_url(std::string_view url);

// A URL whose host is this machine or a private network: localhost and its subdomains, 10/8,
// 127/8, 169.254/16, 172.16/12, 192.168/16, or ::1. Unparsable URLs and URLs without a host: false.
bool is_local_url(std::string_view url);

// The offline folder as the runner reads it: a file URL of its absolute path with the bytes that
// would change the URL percent-encoded, and the plain path of its main file.
std::string offline_folder_url(const std::filesystem::path& folder);
std::filesystem::path offline_main_file(const std::filesystem::path& folder);

}  // namespace launch
