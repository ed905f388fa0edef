/*
 * Builds and reads the bytes and JSON texts exchanged with Discord, and lists the socket paths
 * where it may listen. A frame is an opcode and a payload length, both 32-bit little-endian,
 * followed by the payload. The payload builders write JSON that the caller then wraps with
 * encode_frame(); in the other direction the caller decodes the header, reads that many bytes and
 * passes them to parse_message() or close_text(). Nothing here does socket input or output or
 * keeps state between calls.
 */
#include "presence/discord_ipc.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/json_writer.hpp"

namespace presence::ipc {
namespace {

// Lowest byte first, whatever the byte order of the machine: 300 (0x012C) becomes 2C 01 00 00.
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_le32(std::span<const std::uint8_t> b) {
  // Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Fields that are not set are left out entirely instead of being written as null or as an empty
// array.
void write_activity(core::json::Writer& w, const Activity& a) {
  w.begin_object();
  if (a.details) {
    w.key("details");
    w.write_string(*a.details);
  }
  if (a.state) {
    w.key("state");
    w.write_string(*a.state);
  }
  if (a.start_timestamp) {
    w.key("timestamps");
    w.begin_object();
    w.key("start");
    w.write_signed(*a.start_timestamp);
    w.end_object();
  }
  if (a.small_image) {
    w.key("assets");
    w.begin_object();
    w.key("small_image");
    w.write_string(*a.small_image);
    w.end_object();
  }
  if (!a.buttons.empty()) {
    w.key("buttons");
    w.begin_array();
    for (const Button& b : a.buttons) {
      w.begin_object();
      w.key("label");
      w.write_string(b.label);
      w.key("url");
      w.write_string(b.url);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

// A value of another type counts as absent, so a numeric "nonce" reads the same as none at all.
std::optional<std::string> optional_text(core::json::ValueRef object, std::string_view key) {
  auto v = object.find(key);
  if (!v || v->kind() != core::json::Kind::string) return std::nullopt;
  return std::string(v->string());
}

// Cuts the value out of the source text by its offsets, so numbers and spacing stay exactly as
// received. The document must still be alive.
std::string raw_text(core::json::ValueRef v) {
  std::string_view text = v.document()->text;
  return std::string(text.substr(v.offset(), v.end_offset() - v.offset()));
}

// "{message} (code {code})", or whichever of the two is there.
std::string code_and_message(core::json::ValueRef object) {
  std::string message = optional_text(object, "message").value_or("");
  auto code = object.find("code");
  // Only a numeric code is used. A code of 4000 with the message "Bad id" gives "Bad id (code
  // 4000)"; the same code as a string gives just "Bad id".
  std::string code_text = code && code->is_number() ? raw_text(*code) : "";
  if (message.empty() && code_text.empty()) return "unknown error";
  if (code_text.empty()) return message;
  if (message.empty()) return "code " + code_text;
  return fmt::format("{} (code {})", message, code_text);
}

}  // namespace

// For the payload "{}" the length field is 02 00 00 00 and the whole frame is 4 + 4 + 2 = 10
// bytes.
std::string encode_frame(Opcode opcode, std::string_view payload) {
  std::string out;
  out.reserve(header_size + payload.size());
  put_le32(out, static_cast<std::uint32_t>(opcode));
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

Header decode_header(std::span<const std::uint8_t, header_size> bytes) {
  return Header{get_le32(bytes.subspan(0, 4)), get_le32(bytes.subspan(4, 4))};
}

// The order is the order of the connection attempts. With XDG_RUNTIME_DIR=/run/user/1000 and
// TMPDIR=/tmp, the folders are /run/user/1000, /tmp once, and the two sandbox folders: 4 folders
// with 10 names each, 40 paths. Unset and empty variables are skipped.
std::vector<std::filesystem::path> socket_candidates(const EnvLookup& env) {
  std::vector<std::filesystem::path> folders;
  auto add = [&folders](std::filesystem::path p) {
    if (std::find(folders.begin(), folders.end(), p) == folders.end()) folders.push_back(std::move(p));
  };
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = env(name);
    if (value && *value) add(value);
  }
  add("/tmp");
  // Discord as a Flatpak or a Snap has its socket in its sandbox's folder of the runtime folder.
  if (const char* runtime = env("XDG_RUNTIME_DIR"); runtime && *runtime) {
    add(std::filesystem::path(runtime) / "app" / "com.discordapp.Discord");
    add(std::filesystem::path(runtime) / "snap.discord");
  }
  std::vector<std::filesystem::path> out;
  for (const auto& folder : folders)
    for (int i = 0; i < 10; ++i) out.push_back(folder / fmt::format("discord-ipc-{}", i));
  return out;
}

std::string activity_json(const Activity& activity) {
  core::json::Writer w;
  write_activity(w, activity);
  return w.take();
}

std::string handshake_payload(std::string_view client_id) {
  core::json::Writer w;
  w.begin_object();
  w.key("v");
  w.write_unsigned(1);
  w.key("client_id");
  w.write_string(client_id);
  w.end_object();
  return w.take();
}

// A null activity leaves the "activity" key out of the arguments, which is how a clear request is
// formed. The nonce is what handle_message() later matches the reply by.
std::string set_activity_payload(std::uint32_t pid, const Activity* activity, std::string_view nonce) {
  core::json::Writer w;
  w.begin_object();
  w.key("cmd");
  w.write_string("SET_ACTIVITY");
  w.key("args");
  w.begin_object();
  w.key("pid");
  w.write_unsigned(pid);
  if (activity) {
    w.key("activity");
    write_activity(w, *activity);
  }
  w.end_object();
  w.key("nonce");
  w.write_string(nonce);
  w.end_object();
  return w.take();
}

std::string subscribe_payload(std::string_view event, std::string_view nonce) {
  core::json::Writer w;
  w.begin_object();
  w.key("cmd");
  w.write_string("SUBSCRIBE");
  w.key("evt");
  w.write_string(event);
  w.key("args");
  w.begin_object();
  w.end_object();
  w.key("nonce");
  w.write_string(nonce);
  w.end_object();
  return w.take();
}

core::Result<Message> parse_message(std::string_view payload) {
  auto doc = core::json::Document::parse(payload);
  if (!doc) return std::unexpected(doc.error());
  auto root = doc->root();
  if (root.kind() != core::json::Kind::object) return core::fail("Discord sent a message that is not an object");
  Message m;
  m.cmd = optional_text(root, "cmd").value_or("");
  m.evt = optional_text(root, "evt");
  m.nonce = optional_text(root, "nonce");
  // A null "data" is treated like a missing one, so m.data stays empty and update_presence() can
  // tell that no activity came back.
  if (auto data = root.find("data"); data && !data->is_null()) {
    m.data = raw_text(*data);
    if (m.is_error()) {
      // Error data that is not an object is quoted as raw JSON, so a string keeps its quotation
      // marks.
      m.error_text = data->kind() == core::json::Kind::object ? code_and_message(*data) : *m.data;
    }
  } else if (m.is_error()) {
    m.error_text = "unknown error";
  }
  return m;
}

// Does not fail: a payload that is not a JSON object gives the plain sentence, and an empty object
// ends in "unknown error".
std::string close_text(std::string_view payload) {
  auto doc = core::json::Document::parse(payload);
  if (!doc || doc->root().kind() != core::json::Kind::object) return "connection closed by Discord";
  return "connection closed by Discord: " + code_and_message(doc->root());
}

}  // namespace presence::ipc
