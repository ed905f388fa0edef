#pragma once
// The local Discord client's IPC protocol, free of I/O: where its socket is, how frames are laid
// out, and the JSON of the messages the launcher sends and reads.
//
// A frame is a little-endian 32-bit opcode, a little-endian 32-bit payload length, then the payload
// (one JSON object). After the handshake frame the client answers with a READY dispatch once a
// Discord user is connected; commands carry a nonce that their reply repeats.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace presence::ipc {

enum class Opcode : std::uint32_t { handshake = 0, frame = 1, close = 2, ping = 3, pong = 4 };

inline constexpr std::size_t header_size = 8;
// Replies are a few kilobytes; a longer length means the stream is not what we think it is.
inline constexpr std::uint32_t max_payload = 1024 * 1024;

struct Header {
  std::uint32_t opcode = 0;
  std::uint32_t length = 0;
};

std::string encode_frame(Opcode opcode, std::string_view payload);
Header decode_header(std::span<const std::uint8_t, header_size> bytes);

// Where the Discord client may listen: discord-ipc-0 to discord-ipc-9 under $XDG_RUNTIME_DIR, then
// under $TMPDIR, then under /tmp, then under the Flatpak's and the Snap's folders of
// $XDG_RUNTIME_DIR ("app/com.discordapp.Discord", "snap.discord"). Unset or empty variables are
// skipped, a folder is listed once.
using EnvLookup = std::function<const char*(const char* name)>;
std::vector<std::filesystem::path> socket_candidates(const EnvLookup& env);

// ---- what the launcher sends ---------------------------------------------------------------------

struct Button {
  std::string label;
  std::string url;
  bool operator==(const Button&) const = default;
};

// An activity as the launcher sets it. Timestamps are milliseconds since the Unix epoch.
struct Activity {
  std::optional<std::string> details;
  std::optional<std::string> state;
  std::optional<std::int64_t> start_timestamp;
  std::optional<std::string> small_image;
  std::vector<Button> buttons;
  bool operator==(const Activity&) const = default;
};

std::string activity_json(const Activity& activity);
// {"v":1,"client_id":"..."}
std::string handshake_payload(std::string_view client_id);
// SET_ACTIVITY for a process; without an activity it clears the process's activity.
std::string set_activity_payload(std::uint32_t pid, const Activity* activity, std::string_view nonce);
// SUBSCRIBE to one event.
std::string subscribe_payload(std::string_view event, std::string_view nonce);

// The events of the "activity" subscription.
inline constexpr std::string_view activity_events[] = {"ACTIVITY_JOIN", "ACTIVITY_SPECTATE", "ACTIVITY_JOIN_REQUEST"};

// ---- what the launcher reads ---------------------------------------------------------------------

// One command reply or event dispatch.
struct Message {
  std::string cmd;
  std::optional<std::string> evt;
  std::optional<std::string> nonce;
  // The `data` member's JSON text as sent; none when it is null or missing.
  std::optional<std::string> data;
  // For an ERROR event: the message Discord gave, with its code.
  std::string error_text;

  bool is_ready() const { return cmd == "DISPATCH" && evt == "READY"; }
  bool is_error() const { return evt == "ERROR"; }
};

core::Result<Message> parse_message(std::string_view payload);

// The text of a close frame's payload ({"code":4000,"message":"..."}).
std::string close_text(std::string_view payload);

}  // namespace presence::ipc
