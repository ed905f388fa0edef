#include "pelrox/auth.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>

#include "core/async.hpp"

namespace pelrox {

core::Result<bool> bcrypt_verify(const std::string& password, const std::string& hash) {
  // Only the bcrypt forms: "$2a$", "$2b$" or "$2y$", two cost digits, "$", 53 characters of salt and hash.
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') ||
      hash[3] != '$' || hash[6] != '$')
    return core::fail("invalid bcrypt hash");
  // crypt_r reads a C string: a password with a NUL in it could only match a shorter one.
  if (password.find('\0') != std::string::npos) return false;
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), hash.c_str(), data.get());
  if (out == nullptr || out[0] == '*') return core::fail("invalid bcrypt hash");
  std::string_view computed(out);
  if (computed.size() != hash.size()) return false;
  return CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

core::Task<core::Result<bool>> verify_user(std::shared_ptr<const UserTable> users, std::string name,
                                           std::string password) {
  if (!users || users->empty()) co_return true;
  auto it = users->find(name);
  if (it == users->end()) co_return false;
  // Copies of both texts go to the worker; a worker that throws becomes an error.
  auto job = [password = std::move(password), hash = it->second]() -> core::Result<bool> {
    try {
      return bcrypt_verify(password, hash);
    } catch (const std::exception& e) {
      return core::fail("password check failed: {}", e.what());
    }
  };
  auto result = co_await core::on_blocking(std::move(job));
  co_return result;
}

}  // namespace pelrox
