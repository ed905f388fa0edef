#pragma once
// The user check: bcrypt hashes from the user table, verified on the blocking pool.
#include <memory>
#include <string>

#include "core/error.hpp"
#include "pelrox/config.hpp"

namespace pelrox {

// Yes for an empty table; no for an unknown name (without running bcrypt); an error for a stored
// hash that is not bcrypt.
core::Task<core::Result<bool>> verify_user(std::shared_ptr<const UserTable> users, std::string name,
                                           std::string password);

// The bcrypt check itself, synchronous (runs on the blocking pool in verify_user).
core::Result<bool> bcrypt_verify(const std::string& password, const std::string& hash);

}  // namespace pelrox
