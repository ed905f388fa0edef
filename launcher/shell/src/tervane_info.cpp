/*
 * Bundles two fixed ids with the default server's address, prefixed by https.
 */
#include "shell/tervane_info.hpp"

namespace shell {

TervaneInfo tervane_info() {
  return TervaneInfo{TERVANE_OFFICIAL_SERVER_UUID, TERVANE_OFFICIAL_BUILD_UUID,
                     std::string("https://") + TERVANE_DEFAULT_SERVER_ADDRESS};
}

}  // namespace shell
