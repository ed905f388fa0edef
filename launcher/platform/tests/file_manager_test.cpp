/*
 * Runs the reveal functions against a real dbus-daemon. A test starts the daemon, puts a fake file
 * manager on it, passes the daemon's address to the function under test and compares the URIs the
 * fake received. The fake answers from its own thread, because the test's thread is busy inside
 * the call that waits for the answer. The daemon has to start before the fake and outlive it,
 * which the order of declarations in the tests gives.
 */
#include "platform/file_manager.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "test_support/test_dir.hpp"

namespace {

// A session bus of the test's own: dbus-daemon with a listening socket in a temporary folder.
class PrivateBus {
 public:
  // When the daemon can't be started, address_ stays empty and nothing is thrown, so a test must
  // check address() before it uses the bus.
  PrivateBus() {
    const auto config = dir_.path() / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (dir_.path() / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // With --fork the started process exits once the daemon is in the background, so pclose below
    // does not wait for the daemon's whole life.
    const std::string cmd = std::string(DBUS_DAEMON_PROGRAM) + " --config-file='" + config.string() +
                            "' --fork --print-address=1 --print-pid=1";
    FILE* out = popen(cmd.c_str(), "r");
    if (!out) return;
    char line[512];
    // fgets keeps the newline, which must not become part of the address.
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line).substr(0, std::string(line).find('\n'));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    pclose(out);
  }
  ~PrivateBus() {
    // pid_ is 0 when no pid was read, and kill(0, ...) would signal the test's own process group.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  TestDir dir_;
  std::string address_;
  pid_t pid_ = 0;
};

// The file manager's side: owns org.freedesktop.FileManager1 and records each ShowItems call.
class FakeFileManager {
 public:
  // The thread starts only once the name is owned, so a call made after construction finds its
  // receiver. DO_NOT_QUEUE turns a name that is still taken into a failure here instead of a
  // silent wait for it.
  FakeFileManager(const std::string& address, bool answer_error) : answer_error_(answer_error) {
    DBusError err;
    dbus_error_init(&err);
    conn_ = dbus_connection_open_private(address.c_str(), &err);
    if (!conn_ || !dbus_bus_register(conn_, &err) ||
        dbus_bus_request_name(conn_, "org.freedesktop.FileManager1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      ADD_FAILURE() << "fake file manager: " << (err.message ? err.message : "no connection");
      dbus_error_free(&err);
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  // The thread uses conn_, so it is joined before the connection is closed. A private connection
  // has to be closed explicitly before its last reference goes.
  ~FakeFileManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  void serve() {
    // The 50 ms limit lets the loop notice stop_ when no traffic arrives; a lost connection ends
    // it too.
    while (!stop_ && dbus_connection_read_write(conn_, 50)) {
      while (DBusMessage* msg = dbus_connection_pop_message(conn_)) {
        if (dbus_message_is_method_call(msg, "org.freedesktop.FileManager1", "ShowItems")) {
          // Recorded before the reply goes out, so a caller that has its answer already finds the
          // call in calls().
          record(msg);
          DBusMessage* reply = answer_error_ ? dbus_message_new_error(msg, "org.example.Failed", "cannot show")
                                             : dbus_message_new_method_return(msg);
          dbus_connection_send(conn_, reply, nullptr);
          // Sending only queues the reply; the flush writes it out now.
          dbus_connection_flush(conn_);
          dbus_message_unref(reply);
        }
        dbus_message_unref(msg);
      }
    }
  }
  // Reads an array of strings, then one string. Arguments of another type leave the values empty,
  // and the call is still counted. The strings point into the message, so they are copied before
  // serve() releases it.
  void record(DBusMessage* msg) {
    std::vector<std::string> uris;
    std::string startup;
    DBusMessageIter args, array;
    if (dbus_message_iter_init(msg, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&args, &array);
      while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&array, &s);
        uris.emplace_back(s);
        dbus_message_iter_next(&array);
      }
      if (dbus_message_iter_next(&args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&args, &s);
        startup = s;
      }
    }
    std::lock_guard lock(m_);
    calls_.emplace_back(std::move(uris), std::move(startup));
  }

  bool answer_error_;
  DBusConnection* conn_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards calls_, which the serving thread appends to while the test reads.
  std::mutex m_;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

TEST(FileUri, EncodesAllButUnreservedCharactersAndSlashes) {
  EXPECT_EQ(platform::file_uri("/home/ann/logs_1.zip"), "file:///home/ann/logs_1.zip");
  // Encoding works byte by byte: the two bytes D7 A9 of one character become %D7%A9, in upper-case
  // hex.
  EXPECT_EQ(platform::file_uri("/a b/100%/#?\xd7\xa9"), "file:///a%20b/100%25/%23%3F%D7%A9");
}

TEST(RevealInFileManager, AsksTheFileManagerToShowTheFile) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  TestDir dir;
  const auto file = dir.path() / "logs 1.zip";
  std::ofstream(file) << "x";
  {
    FakeFileManager fm(bus.address(), false);
    // The "." in the path must be gone from the URI, which is compared with that of the plain
    // path.
    EXPECT_TRUE(platform::reveal_in_file_manager(dir.path() / "." / "logs 1.zip", {bus.address()}));
    auto calls = fm.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, std::vector<std::string>{platform::file_uri(file)});
    EXPECT_EQ(calls[0].second, "");
    // A file that is not there is refused before anything is asked.
    EXPECT_FALSE(platform::reveal_in_file_manager(dir.path() / "none.zip", {bus.address()}));
    EXPECT_EQ(fm.calls().size(), 1u);
  }
  {
    // The first fake ended with its block and gave up the name, which this one needs to claim.
    FakeFileManager fm(bus.address(), true);
    auto shown = platform::reveal_in_file_manager(file, {bus.address()});
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().message.find("cannot show"), std::string::npos) << shown.error().message;
  }
  // Nobody owns the name any more.
  EXPECT_FALSE(platform::reveal_in_file_manager(file, {bus.address()}));
  // Here the bus itself can't be reached, as no socket exists at that path.
  EXPECT_FALSE(platform::reveal_in_file_manager(file, {"unix:path=" + (dir.path() / "no-bus").string()}));
}

// The item selected by the file manager when it can; its folder opened otherwise.
TEST(RevealItemInDir, SelectsTheItemElseOpensItsFolder) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  TestDir dir;
  const auto file = dir.path() / "folder" / "logs 1.zip";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  std::vector<std::filesystem::path> opened;
  // Stands in for the real folder opener: it notes the folder and reports success.
  auto open_folder = [&](const std::filesystem::path& p) -> core::Status {
    opened.push_back(p);
    return {};
  };
  {
    FakeFileManager fm(bus.address(), false);
    EXPECT_TRUE(platform::reveal_item_in_dir(file, open_folder, {bus.address()}));
    auto calls = fm.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, std::vector<std::string>{platform::file_uri(file)});
    EXPECT_TRUE(opened.empty());
  }
  struct Row {
    const char* name;
    bool file_manager_fails;
    std::filesystem::path item;
  } rows[] = {
      {"the file manager refuses", true, file},
      {"no file manager", false, file},
      {"the item is not there", false, file.parent_path() / "gone.zip"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    opened.clear();
    // Destroyed at the end of each round, so the name is free again and the "no file manager" row
    // really has none.
    std::optional<FakeFileManager> fm;
    if (row.file_manager_fails) fm.emplace(bus.address(), true);
    EXPECT_TRUE(platform::reveal_item_in_dir(row.item, open_folder, {bus.address()}));
    // Even for gone.zip the folder is opened, exactly once, and the result is a success.
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{file.parent_path()});
  }
  // The folder's opener failing is the answer.
  auto failed = platform::reveal_item_in_dir(
      file, [](const std::filesystem::path&) -> core::Status { return core::fail("Failed to open it"); }, {bus.address()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to open it");
}

}  // namespace
