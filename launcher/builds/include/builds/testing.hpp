#pragma once
// Seams for tests; the launcher never calls these.
#include "core/http.hpp"

namespace builds::testing {

// Replaces the client that manifest imports use (e.g. to trust a test CA). The options replace the
// defaults whole but for the size cap; give stall_timeout yourself. The previous client stays alive.
void use_import_client(core::http::ClientOptions options);

}  // namespace builds::testing
