#pragma once
// nginx from the system, started by a test on a free loopback port, with a
// configuration and prefix of its own in a temporary folder, serving a folder over HTTPS with the
// test CA's server certificate (test_pki()). Stopped by its process id when the object goes away,
// and told to stop if the thread that started it dies first (create it on the test's own thread).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "test_support/test_dir.hpp"

namespace test_support {

class Nginx {
 public:
  // Serves `root` as static files; `server_directives` go into the server block as they are.
  // Throws when nginx can't be started.
  explicit Nginx(std::filesystem::path root, std::string server_directives = "");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "") const;  // "https://127.0.0.1:PORT" + path
  pid_t pid() const { return pid_; }
  // nginx's error log, for failure messages.
  std::string error_log() const;

 private:
  bool start_on(std::uint16_t port, std::string& why);
  void stop();

  std::filesystem::path root_;
  std::string directives_;
  TestDir dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace test_support
