/*
 * Turns a launch profile's format string into the command that wraps the runner's, and renders
 * commands as text for logs and error messages. A format string is normalised and split into
 * tokens, then each token is expanded, and the results are sorted into environment settings and
 * command entries. Splitting comes before expansion, so blanks or quotes in a variable's value
 * can't change the token boundaries. On the display side, the session cookie is hidden by its
 * position in the argument list, and the finished line is then masked again as text.
 */
#include "launch/launch_format.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "launch/runner_contract.hpp"

namespace launch {

namespace {

constinit core::log::Target kUtilLog{"gravlin::util"};

constexpr std::string_view standalone_error = "Invalid launch format string: {} must be a standalone argument";

// Line breaks become blanks; typographic quotation marks (U+2018..U+201B, U+201C..U+201F, all
// E2 80 98..9F in UTF-8) become the ASCII ones.
std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a pair of carriage return and line feed counts as one break; a carriage return on its
    // own is copied as it stands.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\n') {
      out += ' ';
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80') {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        out += '\'';
        i += 2;
      } else if (third >= 0x9C && third <= 0x9F) {
        out += '"';
        i += 2;
      } else {
        // Some other character of this block, such as the en dash (E2 80 93). Only the first byte
        // is copied here; the next rounds copy the other two.
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// Splits at blanks outside quotes and drops the quotes themselves. Quoted and plain pieces that
// touch form one token: a"b c"d gives ab cd. Tabs don't separate tokens.
core::Result<std::vector<std::string>> tokenise(std::string_view s) {
  std::vector<std::string> tokens;
  std::string current;
  // begun tells an empty token from no token: a pair of quotes with nothing inside gives an empty
  // argument, while a run of blanks gives none.
  bool begun = false, in_single = false, in_double = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ' && !in_single && !in_double) {
      if (begun) tokens.push_back(std::exchange(current, {}));
      begun = false;
      continue;
    }
    begun = true;
    if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\\' && !in_single && i + 1 < s.size() && s[i + 1] == '"') {
      // Outside single quotes, a backslash before a double quote makes that quote literal. Other
      // backslashes stay, so C:\dir needs no doubling, but "C:\dir\" counts as unclosed because
      // its last quote is taken as text.
      current += '"';
      ++i;
    } else {
      current += c;
    }
  }
  if (in_single || in_double) return core::fail("Invalid launch format string: unclosed quote");
  if (begun) tokens.push_back(std::move(current));
  return tokens;
}

// NAME=VALUE outside an argument: no leading hyphen, a name that is not empty or blank.
std::optional<EnvSetting> as_env_token(const std::string& token) {
  // Keeps options such as --width=800 among the arguments.
  if (token.starts_with('-')) return std::nullopt;
  const auto eq = token.find('=');
  // The first equals sign divides the token, so A=b=c sets A to b=c.
  if (eq == std::string::npos || core::is_ascii_space_only(std::string_view(token).substr(0, eq))) return std::nullopt;
  return EnvSetting{token.substr(0, eq), token.substr(eq + 1)};
}

}  // namespace

std::optional<std::string> process_env_lookup(std::string_view name) {
  // getenv needs a terminated string, which a string_view doesn't promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !core::json::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

core::Result<std::string> expand_launch_token(std::string_view token, const EnvLookup& lookup) {
  std::string out;
  // Each round moves the text before a brace pair and the variable's value to out, then cuts both
  // off the token. With HOME=/home/u, {HOME}/x leaves /home/u in out and /x in token; the next
  // round finds no brace and ends the loop.
  for (;;) {
    const auto open = token.find('{');
    if (open == std::string_view::npos) break;
    const auto close = token.find('}', open + 1);
    // An opening brace that is never closed is ordinary text and is kept.
    if (close == std::string_view::npos) break;
    const auto name = token.substr(open + 1, close - open - 1);
    // The parser takes a token that is exactly {} before it gets here, so an empty name means the
    // braces sit inside a longer token such as x{}.
    if (name.empty()) return core::fail(std::string(standalone_error));
    auto value = lookup(name);
    if (!value) return core::fail("Environment variable {} not set", name);
    out.append(token.substr(0, open));
    out.append(*value);
    token.remove_prefix(close + 1);
  }
  out.append(token);
  return out;
}

core::Result<ProcessCommand> parse_launch_format(ProcessCommand runner, std::string_view format,
                                                 const EnvLookup& lookup) {
  auto tokens = tokenise(normalise(format));
  if (!tokens) return std::unexpected(tokens.error());

  struct Token {
    std::string text;
    bool placeholder;
  };
  // The placeholder mark is set before expansion, so a variable whose value happens to be {} is
  // passed on as plain text.
  std::vector<Token> expanded;
  for (auto& t : *tokens) {
    if (t == "{}") {
      expanded.push_back({std::move(t), true});
      continue;
    }
    auto e = expand_launch_token(t, lookup);
    if (!e) return std::unexpected(e.error());
    expanded.push_back({std::move(*e), false});
  }

  std::vector<EnvSetting> settings;
  std::vector<std::string> entries;
  bool placeholder_seen = false;
  // For example, MODE=1 wrap -- {} with a runner p and its arguments a and b gives the setting
  // MODE=1 and the entries wrap, --, p, a, b; wrap becomes the program. Tokens are tested after
  // expansion, so a variable's value can also turn one into a setting.
  for (auto& t : expanded) {
    if (t.placeholder) {
      placeholder_seen = true;
      // Copied rather than moved, because {} may occur more than once.
      entries.push_back(runner.program);
      entries.insert(entries.end(), runner.arguments.begin(), runner.arguments.end());
    } else if (auto setting = as_env_token(t.text)) {
      settings.push_back(std::move(*setting));
    } else {
      entries.push_back(std::move(t.text));
    }
  }
  // This also guarantees that entries isn't empty, which front() and begin() + 1 below rely on.
  if (!placeholder_seen) return core::fail("Invalid launch format string: missing {}");

  ProcessCommand out;
  out.program = std::move(entries.front());
  out.arguments.assign(std::make_move_iterator(entries.begin() + 1), std::make_move_iterator(entries.end()));
  // The runner's settings go in first, so a NAME=VALUE token wins over a runner setting of the
  // same name.
  out.env = std::move(runner.env);
  for (auto& s : settings) out.env.set(std::move(s.name), std::move(s.value));
  out.working_dir = std::move(runner.working_dir);
  return out;
}

core::Result<ProcessCommand> apply_launch_profile(state::AppState& state, const state::AppStatics& paths,
                                                  ProcessCommand runner, const EnvLookup& lookup) {
  auto& profiles = state.launch_profiles;
  // With no profiles at all, the presets are loaded, the first one marked as preset becomes the
  // selected profile, and the state is saved before the look-up below uses that choice.
  if (profiles.empty()) {
    state::load_preset_profiles(profiles, true);
    auto preset = std::find_if(profiles.begin(), profiles.end(), [](const auto& p) { return p.preset; });
    if (preset != profiles.end()) state.config.game.launch_profile = preset->uuid;
    state.config_writable = true;
    state::save_app_state(state, paths);
  }
  const auto& wanted = state.config.game.launch_profile;
  auto profile = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.uuid == wanted; });
  if (profile == profiles.end()) return core::fail("Launch profile '{}' not found", wanted);
  return parse_launch_format(std::move(runner), profile->command, lookup);
}

std::string quote_windows_arg(std::string_view arg) {
  const auto body_end = arg.find_last_not_of('\\');
  const std::size_t body_len = body_end == std::string_view::npos ? 0 : body_end + 1;
  std::string out = "\"";
  for (char c : arg.substr(0, body_len)) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  out.append(arg.substr(body_len));
  return out;
}

std::string format_launch_command(const ProcessCommand& command, bool with_env) {
  std::string line = quote_windows_arg(core::to_valid_utf8(command.program));
  bool after_cookie_flag = false;
  for (const auto& arg : command.arguments) {
    line += ' ';
    // The session cookie is hidden by its place, whatever it holds; the text mask can't see where
    // a quoted cookie with blanks ends.
    if (after_cookie_flag) {
      line += "***";
    } else if (arg.empty() || arg.find_first_of(" \"'") != std::string::npos) {
      line += quote_windows_arg(core::to_valid_utf8(arg));
    } else {
      line += core::to_valid_utf8(arg);
    }
    // Compares the real argument, not the text shown for it: in -t -t x, both the second -t and
    // the x are hidden.
    after_cookie_flag = arg == runner::arg_session_cookie;
  }
  if (with_env) {
    for (const auto& s : command.env.list()) {
      line += "\n\t";
      line += core::to_valid_utf8(s.name);
      line += '=';
      line += core::to_valid_utf8(s.value);
    }
  }
  return line;
}

std::string mask_session_cookie(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    // Matches anywhere in the line, even at the end of a longer word such as x-t. For example, -t
    // abc -n x becomes -t *** -n x, and a value already shown as *** comes out unchanged.
    if (line.substr(i, 3) == "-t " && i + 3 < line.size() && !core::is_ascii_space(line[i + 3])) {
      std::size_t end = i + 3;
      while (end < line.size() && !core::is_ascii_space(line[end])) ++end;
      out += "-t ***";
      i = end;
    } else {
      out += line[i++];
    }
  }
  return out;
}

void log_launch_command(const ProcessCommand& command) {
  // The formatter hides the argument after -t; the text mask then also covers such a pair written
  // inside a single argument or a setting's value.
  kUtilLog->debug("Launching game: {}", mask_session_cookie(format_launch_command(command, true)));
}

}  // namespace launch
