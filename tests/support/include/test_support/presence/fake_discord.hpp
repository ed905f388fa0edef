#pragma once
// The fake Discord client (fake_discord.py) as a test sees it.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support/presence/script_peer.hpp"

namespace presence_test {

class FakeDiscord {
 public:
  FakeDiscord(const std::filesystem::path& socket, const std::string& client_id)
      : peer_("fake_discord.py", {socket.string(), client_id, std::to_string(::getpid())}) {}

  // Creates the socket and waits until it listens.
  void listen() { send(R"({"op":"listen"})"); }
  // Sends a command and waits until the fake has carried it out.
  void send(const std::string& command) {
    peer_.send(command);
    peer_.next_event("done");
  }
  // How SET_ACTIVITY is answered: "echo", "null", "error" or "silent".
  void answer_activity(const std::string& mode) { send(R"({"op":"activity","mode":")" + mode + R"("})"); }
  // Drops the connection and waits until it is gone on the fake's side.
  void drop() { send(R"({"op":"drop"})"); }
  bool next(const std::string& event) { return peer_.next_event(event).has_value(); }
  // The next frame received that carries this command (SUBSCRIBE, SET_ACTIVITY), or with this opcode
  // when cmd is empty; others are skipped.
  std::optional<core::json::Document> next_frame(const std::string& cmd, int opcode = 1) {
    for (;;) {
      auto doc = peer_.next_event("frame");
      if (!doc) return std::nullopt;
      auto root = doc->root();
      if (static_cast<int>(root.find("opcode")->unsigned_integer()) != opcode) continue;
      if (cmd.empty()) return doc;
      auto c = root.find("json")->find("cmd");
      if (c && c->kind() == core::json::Kind::string && c->string() == cmd) return doc;
    }
  }
  ScriptPeer& peer() { return peer_; }

 private:
  ScriptPeer peer_;
};

}  // namespace presence_test
