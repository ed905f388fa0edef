/*
 * Wraps the generated file table and script digests in an EmbeddedAssets.
 */
#include "shell/embedded_assets.hpp"

namespace shell {

EmbeddedAssets EmbeddedAssets::built_in() {
  return EmbeddedAssets(generated::embedded_files(), generated::embedded_script_digests());
}

}  // namespace shell
