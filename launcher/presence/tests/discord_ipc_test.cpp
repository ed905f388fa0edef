/*
 * Checks the building blocks of the Discord protocol without any socket: framing, the JSON that is
 * sent, the reading of replies, and the list of paths where a socket is looked for. Expected
 * values are mostly written out as whole strings, so member order and spacing are pinned as well.
 * The tests share no state and can run in any order.
 */
#include "presence/discord_ipc.hpp"

#include <gtest/gtest.h>

#include <map>

namespace presence::ipc {
namespace {

TEST(DiscordIpcWire, FramesAreLittleEndianOpcodeLengthThenPayload) {
  const std::string frame = encode_frame(Opcode::pong, "{\"a\":1}");
  // The length is given because the text holds NUL bytes; without it the string would end after
  // the first byte. It is 8 bytes of header plus 7 of payload.
  const std::string expected("\x04\x00\x00\x00\x07\x00\x00\x00{\"a\":1}", 15);
  EXPECT_EQ(frame, expected);

  // The length bytes 10 27 01 00 read from the low end give 0x00012710, or 75536. That does not
  // fit 16 bits, so a decoder that dropped the upper bytes would fail.
  const std::uint8_t head[8] = {0x01, 0x00, 0x00, 0x00, 0x10, 0x27, 0x01, 0x00};
  Header h = decode_header(std::span<const std::uint8_t, 8>(head));
  EXPECT_EQ(h.opcode, 1u);
  EXPECT_EQ(h.length, 0x012710u);

  // Values with the top bit set must stay unsigned. The decoder only reads the numbers and does
  // not reject an unknown opcode or a huge length.
  const std::uint8_t high[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
  h = decode_header(std::span<const std::uint8_t, 8>(high));
  EXPECT_EQ(h.opcode, 0xFFFFFFFFu);
  EXPECT_EQ(h.length, 0x80000000u);
}

TEST(DiscordIpcWire, PayloadsTheLauncherSends) {
  EXPECT_EQ(handshake_payload("123"), R"({"v":1,"client_id":"123"})");
  EXPECT_EQ(subscribe_payload("ACTIVITY_JOIN", "n1"), R"({"cmd":"SUBSCRIBE","evt":"ACTIVITY_JOIN","args":{},"nonce":"n1"})");
  // A null activity leaves the member out altogether, which is how a presence is cleared.
  EXPECT_EQ(set_activity_payload(42, nullptr, "n2"), R"({"cmd":"SET_ACTIVITY","args":{"pid":42},"nonce":"n2"})");

  Activity a;
  a.details = "Server \"one\"";
  a.start_timestamp = 1700000000123;
  a.small_image = "http://h/launcher/discord.png?t=1";
  a.buttons.push_back({"Play", "http://h/zrl"});
  EXPECT_EQ(set_activity_payload(7, &a, "n3"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{"details":"Server \"one\"","timestamps":{"start":1700000000123},)"
            R"("assets":{"small_image":"http://h/launcher/discord.png?t=1"},"buttons":[{"label":"Play","url":"http://h/zrl"}]}},"nonce":"n3"})");
  // Unset until now, state was absent from the payload above; once set it comes right after
  // details.
  a.state = "In game";
  EXPECT_NE(activity_json(a).find(R"("details":"Server \"one\"","state":"In game")"), std::string::npos);
  // Empty groups are left out too: no bare timestamps, assets or buttons.
  EXPECT_EQ(activity_json(Activity{}), "{}");
}

TEST(DiscordIpcWire, MessagesTheLauncherReads) {
  auto ready = parse_message(R"({"cmd":"DISPATCH","evt":"READY","nonce":null,"data":{"v":1}})");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->is_ready());
  EXPECT_FALSE(ready->nonce);

  auto reply = parse_message(R"({"cmd":"SET_ACTIVITY","evt":null,"nonce":"5","data":{"details":"x", "type":0}})");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->is_ready());
  EXPECT_FALSE(reply->is_error());
  EXPECT_EQ(reply->nonce, "5");
  // The space after the comma survives, so data is the original text and not JSON written anew.
  EXPECT_EQ(reply->data, R"({"details":"x", "type":0})");  // as sent

  auto empty = parse_message(R"({"cmd":"SET_ACTIVITY","nonce":"6","data":null})");
  ASSERT_TRUE(empty);
  // A JSON null counts as no data, just as a null nonce counts as no nonce.
  EXPECT_FALSE(empty->data);

  struct Case {
    std::string payload;
    std::string error_text;
  };
  // The text is built from whatever is there: message and code, either alone, or a fixed phrase
  // when there is no data.
  const Case errors[] = {
      {R"({"cmd":"SET_ACTIVITY","evt":"ERROR","nonce":"7","data":{"code":4000,"message":"bad"}})", "bad (code 4000)"},
      {R"({"cmd":"SET_ACTIVITY","evt":"ERROR","nonce":"7","data":{"message":"bad"}})", "bad"},
      {R"({"cmd":"SET_ACTIVITY","evt":"ERROR","nonce":"7","data":{"code":5}})", "code 5"},
      {R"({"cmd":"SET_ACTIVITY","evt":"ERROR","nonce":"7"})", "unknown error"},
  };
  for (const auto& c : errors) {
    auto m = parse_message(c.payload);
    ASSERT_TRUE(m) << c.payload;
    EXPECT_TRUE(m->is_error());
    EXPECT_EQ(m->error_text, c.error_text) << c.payload;
  }

  // Valid JSON, but not an object.
  EXPECT_FALSE(parse_message("[1]"));
  auto broken = parse_message(R"({"cmd":)");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("line 1 column"), std::string::npos);
  EXPECT_EQ(close_text(R"({"code":4000,"message":"Invalid Client ID"})"),
            "connection closed by Discord: Invalid Client ID (code 4000)");
  // An unreadable closing payload still gives a usable sentence, only without the reason.
  EXPECT_EQ(close_text("garbage"), "connection closed by Discord");
}

TEST(DiscordIpcSocket, RuntimeFolderThenTemporaryFolderThenTmp) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> folders;
  };
  // A folder is listed once even if two sources name it, as with a runtime folder of /tmp. An
  // empty variable counts as unset.
  const Case cases[] = {
      // The plain places first, then the folders of a Flatpak and a Snap Discord in the runtime folder.
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}},
       {"/run/user/1000", "/var/tmp", "/tmp", "/run/user/1000/app/com.discordapp.Discord", "/run/user/1000/snap.discord"}},
      {{{"XDG_RUNTIME_DIR", "/tmp"}}, {"/tmp", "/tmp/app/com.discordapp.Discord", "/tmp/snap.discord"}},
      {{{"TMPDIR", "/var/tmp"}}, {"/var/tmp", "/tmp"}},
      {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/tmp"}}, {"/tmp"}},
      {{}, {"/tmp"}},
  };
  for (const auto& c : cases) {
    auto paths = socket_candidates([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    // Ten sockets per folder, so the first case has 50 paths. This must hold before the loop
    // indexes them: there, path 13 is /var/tmp/discord-ipc-3.
    ASSERT_EQ(paths.size(), c.folders.size() * 10);
    for (std::size_t f = 0; f < c.folders.size(); ++f)
      for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(paths[f * 10 + i], std::filesystem::path(c.folders[f]) / ("discord-ipc-" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace presence::ipc
