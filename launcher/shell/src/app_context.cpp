/*
 * Pairs the default permission table with the embedded assets, and throws unless exactly 109
 * entries are permitted.
 */
#include "shell/app_context.hpp"

#include <stdexcept>

namespace shell {

AppContext build_app_context(EmbeddedAssets assets) {
  AppContext ctx(default_permission_table(), std::move(assets));
  if (ctx.permissions.permitted.size() != 109) throw std::logic_error("the permission table is incomplete");
  return ctx;
}

}  // namespace shell
