// The client against a real web server: nginx from the system, serving static files over HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/http.hpp"
#include "test_support/nginx.hpp"
#include "test_support/run_task.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"

namespace {

using namespace std::chrono_literals;

void write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  // The stream closes when the function returns, so the bytes are on disk before the server is
  // asked for them. Parent folders are not created here.
  out << text;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(HttpClientAgainstNginx, GetsAndDownloadsStaticFilesOverHttps) {
  TestDir site;
  write(site.path() / "hello.txt", "hello from nginx\n");
  std::string blob(512 * 1024, '\0');
  // Bytes depend on their position, so shifted data shows up: index 1 gives 7919 >> 3 = 989, kept
  // as 221 in eight bits, and index 2 gives 187.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 7919) >> 3);
  std::filesystem::create_directories(site.path() / "build");
  write(site.path() / "build" / "data.bin", blob);

  // Declared after the site folder, so the server is destroyed before the files it serves.
  test_support::Nginx nginx(site.path());
  core::Runtime rt(1);
  auto client = core::http::Client::create(test_support::trusting_test_ca({.user_agent = "tervane-test"}));
  ASSERT_TRUE(client);

  auto hello = test_support::run_task(rt.executor(), (*client)->get(nginx.url("/hello.txt")));
  ASSERT_TRUE(hello) << hello.error().message << "\n" << nginx.error_log();
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hello from nginx\n");
  EXPECT_EQ(hello->header("Content-Type"), "text/plain");

  TestDir out;
  std::uint64_t last = 0;
  auto got = test_support::run_task(
      rt.executor(), (*client)->download(nginx.url("/build/data.bin"), out.path() / "data.bin",
                                         [&](std::uint64_t n, std::optional<std::uint64_t>) { last = n; }));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  // The last progress report must equal the full size, 524288 bytes.
  EXPECT_EQ(last, blob.size());
  EXPECT_EQ(read(out.path() / "data.bin"), blob);

  auto missing = test_support::run_task(rt.executor(), (*client)->head(nginx.url("/nothing.txt")));
  // A 404 is still an answer, so the result holds a response rather than an error.
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);

  // Default options leave out the test CA, so the same server that answered above now fails
  // certificate verification.
  auto untrusting = core::http::Client::create({});
  ASSERT_TRUE(untrusting);
  auto refused = test_support::run_task(rt.executor(), (*untrusting)->get(nginx.url("/hello.txt")));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("certificate"));
}

}  // namespace
