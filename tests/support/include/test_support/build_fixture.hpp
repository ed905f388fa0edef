#pragma once
// A generated build for the tests: random file contents, the manifest computed from them, an HTTPS
// test server serving the compressed files under /build/, and a recorder for progress events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async.hpp"
#include "qxbuildtool/manifest.hpp"
#include "qxbuildtool/validation.hpp"
#include "test_support/generated_build.hpp"
#include "test_support/https_server.hpp"
#include "test_support/run_here.hpp"
#include "test_support/test_dir.hpp"

namespace qxtest {

namespace fs = std::filesystem;

using test_support::BuildFiles;
using test_support::make_manifest;
using test_support::random_bytes;
using test_support::read_bytes;
using test_support::sha256_hex;
using test_support::write_bytes;

void write_offline_cache(const fs::path& folder, const BuildFiles& files);
// Bundle folders named by sanitize_name.
void write_game_cache(const fs::path& folder, const BuildFiles& files);

// Serves the compressed files at /build/NAME. A file's reply can be replaced; `n` is how many
// requests for that file came before this one.
class BuildServer {
  // Declared before the server, so they outlive its handler threads.
  BuildFiles files_;
  mutable std::mutex m_;
  std::map<std::string, std::function<test_support::Reply(std::size_t, const std::string&)>> overrides_;
  std::map<std::string, std::size_t> counts_;

 public:
  using Override = std::function<test_support::Reply(std::size_t n, const std::string& content)>;
  explicit BuildServer(BuildFiles files);
  std::string asset_url() const { return server.url("/build/"); }  // the trailing '/' is dropped by the library
  void override_file(const std::string& name, Override reply);
  std::size_t gets(const std::string& name) const;  // requests for /build/NAME so far
  std::size_t total_gets() const { return server.request_count(); }

  test_support::HttpsServer server;
};

// Records the events of one run.
class EventLog {
 public:
  qxbuildtool::ValidationCallback callback();
  std::vector<qxbuildtool::ValidationEvent> for_item(const std::string& item) const;
  std::vector<std::string> items() const;  // in order of their first event
  // The item's last event is Failed.
  bool failed(const std::string& item) const;
  // The DownloadProgress events of an item, in order.
  std::vector<qxbuildtool::DownloadProgress> downloads(const std::string& item) const;
  std::vector<core::Uuid> builds() const;

 private:
  struct Entry {
    core::Uuid build;
    std::string item;
    qxbuildtool::ValidationEvent event;
  };
  mutable std::mutex m_;
  std::vector<Entry> entries_;
};

// Downloads in this process trust the test CA (with the given stall limit).
void use_test_download_client(std::chrono::milliseconds stall = std::chrono::seconds(60));

// Files left in a folder, recursively, as paths relative to it.
std::vector<std::string> list_files(const fs::path& folder);

class BuildTest : public ::testing::Test {
 protected:
  BuildTest() { use_test_download_client(); }

  // On this thread: the io_context lives until the HTTP client's thread has handed back its last
  // completion.
  template <class T>
  T run(core::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    return test_support::run_here(std::move(task), deadline);
  }

  core::Runtime rt{4};  // for tests that run work while they watch it
  TestDir dir;
};

// Polls a condition that other threads make true; false when the deadline passes first.
template <class P>
bool eventually(P pred, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qxtest
