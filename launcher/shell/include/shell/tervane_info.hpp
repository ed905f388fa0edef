#pragma once
// Constants of the build that the pages ask for.
#include <string>

namespace shell {

struct TervaneInfo {
  std::string official_server_uuid;
  std::string official_build_uuid;
  std::string website_url;  // the default server over HTTPS
};

TervaneInfo tervane_info();

// The front-end's own title bar stays off; asking writes one debug record.
bool should_use_custom_titlebar();

}  // namespace shell
