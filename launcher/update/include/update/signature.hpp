#pragma once
// Minisign signatures (Ed25519), checked with libsodium: the legacy form signs the file itself,
// the pre-hashed form its BLAKE2b-512 digest; the global signature covers the signature and the
// trusted comment, so a changed comment fails too.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace update {

// `public_key` is the whole public key file (its untrusted comment line and its key line) encoded
// as one base64 text, the form the build setting holds. `signature` is the text of the signature
// file (four lines).
core::Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key);

// The updater's key, a build setting; empty when the build sets none.
std::string built_in_public_key();

}  // namespace update
