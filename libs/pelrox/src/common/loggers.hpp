#pragma once
// The proxy's loggers, each looked up once: a lookup by name takes the registry's locks and copies
// the name, which every connection would otherwise pay on every thread.
#include <spdlog/spdlog.h>

#include "core/log.hpp"

namespace pelrox::detail {

inline constinit core::log::Target kTcpLog{"pelrox::proxy::tcp"};
inline constinit core::log::Target kHttpLog{"pelrox::proxy::http"};
inline constinit core::log::Target kSocks5Log{"pelrox::proxy::socks5"};
inline constinit core::log::Target kForwardLog{"pelrox::proxy::forward"};

}  // namespace pelrox::detail
