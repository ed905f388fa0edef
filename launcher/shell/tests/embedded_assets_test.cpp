/*
 * Builds small page sets in memory, compresses them with Brotli and checks path lookup, unpacking,
 * refusal of bad sets and content types. A Fixture collects pages through add, and build then
 * hands out a set whose entries point into the Fixture's own strings. The Fixture therefore has to
 * outlive the set and stay unchanged while the set is used.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>

namespace {

// A page set of our own, compressed the way the build compresses.
struct Fixture {
  // Parallel vectors: index i is the same page in all three.
  std::vector<std::string> keys, plain, packed;
  std::vector<shell::EmbeddedFile> files;

  void add(std::string key, std::string data) {
    // Goes in as the room available and comes back as the length written, which the resize below
    // then uses.
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    keys.push_back(std::move(key));
    plain.push_back(std::move(data));
    packed.push_back(std::move(out));
  }
  shell::EmbeddedAssets build() {
    // Cleared so that a repeated build does not list pages twice.
    files.clear();
    for (std::size_t i = 0; i < keys.size(); ++i)
      files.push_back({keys[i], {reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size()}, plain[i].size()});
    return shell::EmbeddedAssets(files, {});
  }
};

Fixture pages() {
  Fixture f;
  f.add("/index.html", "<html>home</html>");
  f.add("/settings.html", "<html>settings</html>");
  f.add("/settings.txt", "tree");
  f.add("/404.html", "404");
  f.add("/docs/index.html", "docs");
  f.add("/static/chunks/a_b.js", "js");
  return f;
}

}  // namespace

TEST(EmbeddedAssets, RequestPathsFindTheirFiles) {
  auto f = pages();
  auto set = f.build();
  // A path may match as it is, with .html added, or as a folder's index.html, after %5F is decoded
  // to an underscore. Whatever finds nothing, broken escapes included, gets the home page.
  struct Case {
    std::string_view path, key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/settings.html"},
      {"/settings/", "/settings.html"},
      {"/settings.txt", "/settings.txt"},
      {"/404", "/404.html"},
      {"/docs", "/docs/index.html"},
      {"/static/chunks/a%5Fb.js", "/static/chunks/a_b.js"},
      {"/static/chunks/a%5fb.js", "/static/chunks/a_b.js"},
      {"/nothing", "/index.html"},
      {"/deep/er/path/x.js", "/index.html"},
      {"/%ff%fe", "/index.html"},
      {"/settings%2", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(set.resolve(c.path), c.key) << c.path;
}

TEST(EmbeddedAssets, ServedBytesEqualTheFile) {
  auto f = pages();
  // Random bytes compress to more than they hold; they must still come back whole.
  std::mt19937 rng(7);
  std::string noise(70000, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  f.add("/media/noise.png", noise);
  auto set = f.build();
  for (std::size_t i = 0; i < f.keys.size(); ++i) {
    auto* file = set.find(f.keys[i]);
    ASSERT_TRUE(file) << f.keys[i];
    auto bytes = shell::decompress(*file);
    ASSERT_TRUE(bytes) << f.keys[i];
    EXPECT_EQ(*bytes, f.plain[i]) << f.keys[i];
  }
  // Confirms that the noise really grew when packed, so the loop above covered that case.
  EXPECT_GT(f.packed.back().size(), noise.size());
}

TEST(EmbeddedAssets, BrokenStreamsAndSetsAreRefused) {
  auto f = pages();
  // Damage comes before build, which takes each pointer and length as they are then.
  f.packed[0][f.packed[0].size() / 2] ^= 0x5a;
  f.packed[0].resize(f.packed[0].size() - 2);
  auto set = f.build();
  // The damaged set was still built; the error shows only on unpacking.
  EXPECT_FALSE(shell::decompress(*set.find("/index.html")));

  Fixture twice = pages();
  twice.add("/index.html", "again");
  // A repeated key is refused when the set is built.
  EXPECT_THROW(twice.build(), std::invalid_argument);
  Fixture no_home;
  no_home.add("/settings.html", "s");
  // So is a set without /index.html, the fallback for unmatched paths.
  EXPECT_THROW(no_home.build(), std::invalid_argument);
}

TEST(EmbeddedAssets, ContentTypes) {
  EXPECT_EQ(shell::content_type("/index.html"), "text/html");
  EXPECT_EQ(shell::content_type("/a/b.js"), "text/javascript");
  EXPECT_EQ(shell::content_type("/a.css"), "text/css");
  EXPECT_EQ(shell::content_type("/index.txt"), "text/plain");
  EXPECT_EQ(shell::content_type("/m/x.png"), "image/png");
  EXPECT_EQ(shell::content_type("/m/x.jpg"), "image/jpeg");
  EXPECT_EQ(shell::content_type("/m/x.woff2"), "font/woff2");
  EXPECT_EQ(shell::content_type("/m/x.ttf"), "font/ttf");
  EXPECT_EQ(shell::content_type("/m/x"), "application/octet-stream");
}
