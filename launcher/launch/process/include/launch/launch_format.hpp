#pragma once
// Launch profiles' format strings: how a profile's command wraps the runner's command ("{}" stands
// for the runner's program and arguments, NAME=VALUE tokens add environment settings, {NAME}
// inserts a variable of the launcher's environment), and the display line of a command.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "launch/process_command.hpp"
#include "state/app_state.hpp"

namespace launch {

// A variable of the launcher's environment: its value, or none when it is not set or not UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env_lookup(std::string_view name);

// The token with every {NAME} replaced by that variable's value; inserted values are not scanned
// again. Errors: "Invalid launch format string: {} must be a standalone argument",
// "Environment variable {} not set".
core::Result<std::string> expand_launch_token(std::string_view token, const EnvLookup& lookup = process_env_lookup);

// The command to start instead of the runner's: the format string's tokens, with every "{}"
// replaced by the runner's program and arguments; the runner's settings, then the format string's
// NAME=VALUE tokens; the runner's working folder. The runner's streams are not carried over.
// Errors: the two above, "Invalid launch format string: unclosed quote",
// "Invalid launch format string: missing {}".
core::Result<ProcessCommand> parse_launch_format(ProcessCommand runner, std::string_view format,
                                                 const EnvLookup& lookup = process_env_lookup);

// Wraps the runner's command in the chosen launch profile (loading and saving the presets first
// when there are no profiles at all). Error: "Launch profile '{}' not found", or the parser's.
core::Result<ProcessCommand> apply_launch_profile(state::AppState& state, const state::AppStatics& paths,
                                                  ProcessCommand runner, const EnvLookup& lookup = process_env_lookup);

// One argument between double quotes (inner double quotes escaped), trailing backslashes after the
// closing quote.
std::string quote_windows_arg(std::string_view arg);

// The display line: the quoted program, the arguments (quoted when empty or holding a blank or a
// quote), and with with_env one "\n\tNAME=VALUE" per setting. The argument after every "-t" is
// shown as "***" whatever it holds.
std::string format_launch_command(const ProcessCommand& command, bool with_env);

// Every "-t", one blank and a run of non-white-space characters becomes "-t ***".
std::string mask_session_cookie(std::string_view line);

// The debug record "Launching game: {}" (target gravlin::util) with the masked display line and
// the environment settings.
void log_launch_command(const ProcessCommand& command);

}  // namespace launch
