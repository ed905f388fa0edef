/*
 * Checks the SHA-256 of strings and of files against fixed digests and an independent
 * implementation, then checks that unreadable paths give an error with the system's text.
 */
#include "core/digest.hpp"

#include <gtest/gtest.h>

#include "test_support/generated_build.hpp"
#include "test_support/test_dir.hpp"

namespace {

const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, OfTextAndOfSmallAndMultiBufferFiles) {
  // Larger than one read buffer and not a multiple of it; the reference digest is EVP's.
  const std::string big = test_support::random_bytes((3 << 20) + 5);
  struct Case {
    const char* name;
    std::string content, digest;
  } cases[] = {{"empty", "", kEmptySha}, {"abc", "abc", kAbcSha}, {"big", big, test_support::sha256_hex(big)}};
  TestDir dir;
  for (const auto& c : cases) {
    test_support::write_bytes(dir.path() / c.name, c.content);
    EXPECT_EQ(core::sha256_hex(c.content), c.digest) << c.name;
    EXPECT_EQ(core::file_sha256(dir.path() / c.name), c.digest) << c.name;
  }
  // Errors come back as values; ASSERT_FALSE has to precede error(), which has meaning just for a
  // failed result.
  auto missing = core::file_sha256(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  // On Linux a read-only open of a folder succeeds and the read then fails with EISDIR, so
  // checking the open alone would miss this.
  auto folder = core::file_sha256(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
}

}  // namespace
