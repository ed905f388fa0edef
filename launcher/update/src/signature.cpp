/*
 * Checks a downloaded file against a minisign signature and a public key. verify_minisign reads
 * the key, then the signature, compares their key ids and makes two Ed25519 checks: one over the
 * data or its hash, one over the first signature joined with the trusted comment. Both must pass,
 * and the first step that fails decides the error.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "update/build_config.hpp"

namespace update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Room for 3 bytes per 4 characters plus one partial group; `len` cuts it to the real size
  // afterwards.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character without failing. Without
  // the check of `end`, "QUJD!" would pass as "QUJD".
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The file's lines without their line breaks.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // A final line break adds no empty line: "a\r\nb\n" gives "a" and "b".
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// Base64 is undone twice: the setting decodes to the text of a key file, and that file's second
// line decodes to 2 + 8 + 32 = 42 bytes, which are the algorithm mark, the key id and the key.
core::Result<PublicKey> read_public_key(std::string_view setting) {
  if (setting.empty()) return core::fail("No public key is set for checking updates");
  auto file = from_base64(setting);
  if (!file) return core::fail("The updater's public key is not valid base64");
  // The lines are views into `file`, so it has to stay alive while they are used.
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return core::fail("The updater's public key is not a public key file");
  auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return core::fail("The updater's public key is not an Ed25519 key");
  PublicKey pk;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, pk.id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, pk.key.begin());
  return pk;
}

// `sig` covers the data or its hash; `global` covers `sig` followed by the trusted comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
};

// Takes the signature file as plain text, with no outer base64 as the key has. Its second line
// must decode to 2 + 8 + 64 = 74 bytes; lines after the fourth are ignored.
core::Result<Signature> read_signature(std::string_view text) {
  if (text.empty()) return core::fail("The update has no signature");
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return core::fail("The update's signature is not a signature file");
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return core::fail("The update's signature is not a signature file");
  Signature s;
  // "ED" marks a signature over the hash and "Ed" one over the data itself, so the case of one
  // letter picks the check.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') s.prehashed = true;
  else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd'))
    return core::fail("The update's signature uses an unknown algorithm");
  std::copy_n(raw->begin() + 2, kKeyIdBytes, s.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, s.sig.begin());
  // The prefix is left out because the signed bytes hold only the text after it.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), s.global.begin());
  return s;
}

}  // namespace

core::Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key) {
  // sodium_init returns 1 when it has already run, so only a negative value is a failure.
  if (sodium_init() < 0) return core::fail("The signature library could not start");
  auto pk = read_public_key(public_key);
  if (!pk) return std::unexpected(pk.error());
  auto sig = read_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  // A matching id proves nothing by itself; a differing one gives a clearer error than a failed
  // signature would.
  if (sig->key_id != pk->id) return core::fail("The update was signed with another key");

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int verified;
  if (sig->prehashed) {
    // The full 64-byte BLAKE2b hash without a key, which is what a prehashed minisign signature
    // signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig->sig.data(), digest.data(), digest.size(), pk->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->sig.data(), bytes, data.size(), pk->key.data());
  }
  if (verified != 0) return core::fail("The update's signature does not match the downloaded file");

  // The signer's order: 64 signature bytes, then the comment. This ties the comment to this one
  // signature.
  std::vector<unsigned char> signed_comment(sig->sig.begin(), sig->sig.end());
  signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global.data(), signed_comment.data(), signed_comment.size(), pk->key.data()) != 0)
    return core::fail("The trusted comment of the update's signature does not match its signature");
  return {};
}

std::string built_in_public_key() { return TERVANE_UPDATER_PUBLIC_KEY; }

}  // namespace update
