#pragma once
// The proxy's loggers, each looked up once: a lookup by name takes the registry's locks and copies
// the name, which every connection would otherwise pay on every thread.
#include <spdlog/spdlog.h>

#include "core/log.hpp"

namespace pelrox::detail {

inline spdlog::logger& tcp_log() {
  static const auto l = core::log::get("pelrox::proxy::tcp");
  return *l;
}
inline spdlog::logger& http_log() {
  static const auto l = core::log::get("pelrox::proxy::http");
  return *l;
}
inline spdlog::logger& socks5_log() {
  static const auto l = core::log::get("pelrox::proxy::socks5");
  return *l;
}
inline spdlog::logger& forward_log() {
  static const auto l = core::log::get("pelrox::proxy::forward");
  return *l;
}

}  // namespace pelrox::detail
