/*
 * Checks verify_minisign against signatures made on the spot by two generated keys. Good
 * signatures must pass in both the legacy and the newer form, and each kind of damage must give
 * its own message, so a caller can tell a changed file from a wrong key or an unreadable
 * signature. The helper with_line edits one line of a signature file to make such damage.
 */
#include "update/signature.hpp"

#include <gtest/gtest.h>

#include "update_fixture.hpp"

using namespace std::string_literals;

namespace {

// Replaces line `index` (from 0) of a signature file.
std::string with_line(const std::string& sig, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < sig.size()) {
    auto nl = sig.find('\n', start);
    // When no line break is left, nl - start is a huge unsigned number and substr cuts it down to
    // the rest of the text. The break that follows is needed, since nl + 1 would wrap to 0 and
    // start the loop over.
    lines.push_back(sig.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // at() throws if the file has fewer lines than expected, so a changed signature layout fails
  // loudly.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The keys are shared by the whole suite and only read by the tests. The second one plays the
// signer the updater does not trust.
class MinisignVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key = new update_test::SigningKey;
    other = new update_test::SigningKey;
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
  }
  static std::string check(const std::string& data, const std::string& sig, const std::string& pk) {
    auto r = update::verify_minisign(data, sig, pk);
    return r ? "ok" : r.error().message;
  }
  static inline update_test::SigningKey* key = nullptr;
  static inline update_test::SigningKey* other = nullptr;
};

TEST_F(MinisignVerify, BothFormsOfAGoodSignatureVerify) {
  // The s suffix keeps the bytes after the embedded zero; a plain literal would end there when
  // converted to a string.
  const std::string data = "installer bytes\n\0\xff and more"s;
  for (bool legacy : {false, true}) {
    EXPECT_EQ(check(data, key->sign(data, legacy), key->public_key()), "ok") << legacy;
    EXPECT_EQ(check("", key->sign("", legacy), key->public_key()), "ok") << legacy;
  }
}

TEST_F(MinisignVerify, EveryTamperingIsRefused) {
  const std::string data(70000, 'x');
  for (bool legacy : {false, true}) {
    const std::string sig = key->sign(data, legacy, "release 0.9.2");
    std::string flipped = data;
    // Flips a single bit, so the length stays the same and only the content can give the change
    // away.
    flipped[12345] ^= 1;
    struct Case {
      std::string data, sig, key, error;
    } cases[] = {
        {flipped, sig, key->public_key(), "The update's signature does not match the downloaded file"},
        {data + "x", sig, key->public_key(), "The update's signature does not match the downloaded file"},
        {data, other->sign(data, legacy), key->public_key(), "The update was signed with another key"},
        {data, sig, other->public_key(), "The update was signed with another key"},
        {data, with_line(sig, 2, "trusted comment: release 9.9.9"), key->public_key(),
         "The trusted comment of the update's signature does not match its signature"},
        {data, "", key->public_key(), "The update has no signature"},
        {data, "untrusted comment: x\nnot base64\ntrusted comment: y\nz\n", key->public_key(),
         "The update's signature is not a signature file"},
        {data, sig.substr(0, sig.find("trusted comment")), key->public_key(),
         "The update's signature is not a signature file"},
        {data, sig, "", "No public key is set for checking updates"},
        {data, sig, "%%%", "The updater's public key is not valid base64"},
        {data, sig, update_test::base64("just text\n"), "The updater's public key is not a public key file"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.data, c.sig, c.key), c.error) << legacy << " " << c.error;
  }
}

TEST_F(MinisignVerify, WindowsLineBreaksInTheSignatureFileAreRead) {
  const std::string data = "abc";
  std::string sig = key->sign(data);
  std::string crlf;
  // Turns each line feed into a carriage return and line feed, and copies every other character as
  // it is.
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(check(data, crlf, key->public_key()), "ok");
}

}  // namespace
