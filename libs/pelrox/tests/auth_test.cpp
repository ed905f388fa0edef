/*
 * Checks verify_user against small user tables, with real bcrypt hashes made on the spot. The
 * check coroutine turns each outcome into text, so that a refusal and a broken stored hash can be
 * told apart.
 */
#include <crypt.h>
#include <gtest/gtest.h>

#include "pelrox/auth.hpp"
#include "test_support/run_task.hpp"

namespace {

using namespace pelrox;

std::string bcrypt_hash(const std::string& password, const char* prefix = "$2b$") {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // 4 is the lowest cost bcrypt allows, 2^4 = 16 rounds, which keeps the tests quick. The null
  // pointer lets the library draw its own random salt bytes.
  if (!crypt_gensalt_rn(prefix, 4, nullptr, 0, salt, sizeof salt)) throw std::runtime_error("gensalt");
  crypt_data data{};
  // The returned pointer leads into data, so the hash is copied into the string before data goes
  // away.
  return crypt_r(password.c_str(), salt, &data);
}

core::Task<std::string> check(std::shared_ptr<const UserTable> users, std::string name, std::string password) {
  auto r = co_await verify_user(std::move(users), std::move(name), std::move(password));
  co_return r ? (*r ? "yes" : "no") : "error:" + r.error().message;
}

TEST(VerifyUser, EmptyTableAcceptsAnyone) {
  core::Runtime rt(1);
  EXPECT_EQ(test_support::run_task(rt.executor(), check(new_user_table(), "", "")), "yes");
  EXPECT_EQ(test_support::run_task(rt.executor(), check(new_user_table(), "x", "y")), "yes");
}

TEST(VerifyUser, BcryptHashesOfEachPrefix) {
  core::Runtime rt(1);
  auto users = make_user_table({{"alice", bcrypt_hash("s3cret:with colon")},
                                {"bob", bcrypt_hash("pw", "$2y$")},
                                {"carol", "plain text"},
                                {"dave", "$1$abcdefgh$0123456789012345678901"}});
  EXPECT_EQ(test_support::run_task(rt.executor(), check(users, "alice", "s3cret:with colon")), "yes");
  EXPECT_EQ(test_support::run_task(rt.executor(), check(users, "alice", "s3cret:with colo")), "no");
  // User names are matched with their letter case.
  EXPECT_EQ(test_support::run_task(rt.executor(), check(users, "Alice", "s3cret:with colon")), "no");
  EXPECT_EQ(test_support::run_task(rt.executor(), check(users, "bob", "pw")), "yes");
  // The explicit length keeps the zero byte inside the password. Hashing it as a C string would
  // stop after "pw" and wrongly match.
  EXPECT_EQ(test_support::run_task(rt.executor(), check(users, "bob", std::string("pw\0x", 4))), "no");
  EXPECT_EQ(test_support::run_task(rt.executor(), check(users, "nobody", "pw")), "no");
  // A stored value that isn't bcrypt is an error even when the password equals it; it is never
  // compared as plain text.
  EXPECT_EQ(test_support::run_task(rt.executor(), check(users, "carol", "plain text")), "error:invalid bcrypt hash");
  EXPECT_EQ(test_support::run_task(rt.executor(), check(users, "dave", "x")), "error:invalid bcrypt hash");
}

}  // namespace
