/*
 * Turns the feed's JSON text into a GameEvent and back into a readable form for the log. The codec
 * picks the kind by variant name; "Started" carries no value, while the two player events carry
 * one text.
 */
#include <array>

#include "presence/feed.hpp"

bool core::json::Codec<presence::GameEvent>::read(ReadContext& ctx, ValueRef v, presence::GameEvent& out) {
  using Kind = presence::GameEvent::Kind;
  static constexpr std::array<std::string_view, 3> names = {"Started", "PlayerEntered", "PlayerLeft"};
  return read_variant(ctx, v, [&](Variant& var) {
    if (var.name() == names[0]) {
      out.kind = Kind::started;
      return var.unit();
    }
    if (var.name() == names[1] || var.name() == names[2]) {
      out.kind = var.name() == names[1] ? Kind::player_entered : Kind::player_left;
      return var.newtype(out.text);
    }
    return var.unknown(names);
  });
}

namespace presence {

core::Result<GameEvent> parse_game_event(std::string_view text) { return core::json::from_text<GameEvent>(text); }

// Quotes and backslashes in the text are escaped, so a player_left event with the text a"b gives
// PlayerLeft("a\"b").
std::string debug_form(const GameEvent& event) {
  if (event.kind == GameEvent::Kind::started) return "Started";
  std::string out = event.kind == GameEvent::Kind::player_entered ? "PlayerEntered(\"" : "PlayerLeft(\"";
  for (char c : event.text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

}  // namespace presence
