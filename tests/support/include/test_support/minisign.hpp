#pragma once
// Release files signed at test time with the real minisign tool, under a throwaway key pair made
// in a temporary folder. The including target defines MINISIGN_PROGRAM (the tool's path).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_write.hpp"
#include "test_support/test_dir.hpp"

namespace test_support {

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto byte = [&](std::size_t k) -> unsigned { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    const std::size_t have = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 4; ++k) out += k <= have ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// A key pair made by minisign in a folder of its own.
class SigningKey {
 public:
  SigningKey() {
    run("-G -W -p " + quoted(dir_.path() / "key.pub") + " -s " + quoted(dir_.path() / "key.sec"));
  }

  // The public key file as one base64 text, the form the build setting holds.
  std::string public_key() const { return base64(core::read_file(dir_.path() / "key.pub").value()); }

  // The signature file's text for these bytes; legacy signs the bytes themselves, else their hash.
  std::string sign(const std::string& data, bool legacy = false, const std::string& trusted = "release 1") const {
    const auto file = dir_.path() / "file";
    const auto sig = dir_.path() / "file.minisig";
    EXPECT_TRUE(core::write_file_atomic(file, data));
    std::filesystem::remove(sig);
    run(std::string("-S ") + (legacy ? "-l " : "") + "-s " + quoted(dir_.path() / "key.sec") + " -m " + quoted(file) +
        " -x " + quoted(sig) + " -t " + quoted(trusted));
    return core::read_file(sig).value();
  }

 private:
  static std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static void run(const std::string& args) {
    const std::string cmd = std::string(MINISIGN_PROGRAM) + " " + args + " </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  TestDir dir_;
};

}  // namespace test_support
