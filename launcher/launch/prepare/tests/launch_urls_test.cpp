/*
 * Checks the URL helpers of launch preparation on fixed strings, with no server or fixture: which
 * hosts count as local, how a plain HTTP address turns into an HTTPS one, and how a folder on disk
 * turns into a file URL.
 */
#include <gtest/gtest.h>

#include "launch/launch_urls.hpp"

namespace {

TEST(IsLocalUrl, PrivateAndLoopbackHostsOnly) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"http://localhost/a", true},
      {"http://LocalHost:8080/a", true},
      {"http://cdn.localhost/a", true},
      {"http://notlocalhost/a", false},
      {"http://localhost.example/a", false},
      {"http://10.1.2.3/a", true},
      {"http://127.0.0.2/a", true},
      {"http://169.254.9.9/a", true},
      {"http://172.16.0.1/a", true},
      {"http://172.31.255.255/a", true},
      {"http://172.32.0.1/a", false},
      {"http://172.15.255.255/a", false},
      {"http://192.168.1.1/a", true},
      {"http://192.169.1.1/a", false},
      {"http://0x7f.1/a", true},  // the parser's IPv4 forms count too
      {"http://[::1]/a", true},
      {"http://[::2]/a", false},
      {"http://[::ffff:127.0.0.1]/a", false},
      {"http://8.8.8.8/a", false},
      {"file:///srv/assets", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(launch::is_local_url(c.url), c.local) << c.url;
}

TEST(UpgradeHttpUrl, ReplacesTheFirstOccurrenceWhereverItStands) {
  EXPECT_EQ(launch::upgrade_http_url("http://a/b"), "https://a/b");
  EXPECT_EQ(launch::upgrade_http_url("x http://a/http://b"), "x https://a/http://b");
  EXPECT_EQ(launch::upgrade_http_url("https://a/b"), "https://a/b");
  EXPECT_EQ(launch::upgrade_http_url("ftp://a"), "ftp://a");
}

TEST(OfflineFolderUrl, EscapesWhatWouldChangeTheUrl) {
  EXPECT_EQ(launch::offline_folder_url("/home/ana/My Games/#1 100%?/x"),
            "file:///home/ana/My%20Games/%231%20100%25%3F/x");
  // Letters outside ASCII pass through unescaped.
  EXPECT_EQ(launch::offline_folder_url("/srv/cache/ünï"), "file:///srv/cache/ünï");
  // This one yields a filesystem path, not a URL, so its space stays a space.
  EXPECT_EQ(launch::offline_main_file("/srv/a b"), std::filesystem::path("/srv/a b/main.unity3d"));
}

}  // namespace
