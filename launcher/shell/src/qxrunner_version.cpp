#include "shell/qxrunner_version.hpp"

#include "core/text.hpp"
#include "launch/process.hpp"

namespace shell {

namespace {

// A status line per submodule; far more than the runner's one line needs.
constexpr std::size_t kMaxStatusOutput = 64 * 1024;

}  // namespace

std::string short_version_from_status(std::string_view output) {
  if (core::to_valid_utf8(output) != output) return "unknown";
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t start = 0;
  while (start < output.size() && is_space(output[start])) ++start;
  std::size_t end = start;
  while (end < output.size() && !is_space(output[end])) ++end;
  if (start == end) return "unknown";
  // Seven characters, not bytes: never cut inside a UTF-8 sequence.
  std::string_view word = output.substr(start, end - start);
  std::size_t chars = 0, i = 0;
  while (i < word.size() && chars < 7) {
    ++i;
    while (i < word.size() && (static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(word.substr(0, i));
}

std::string qxrunner_version(const GitQuery& query) {
  launch::ProcessCommand git;
  git.program = query.git;
  // Settings of the repository that could make git start other programs are overridden, and no
  // terminal prompt or pager can appear.
  git.arguments = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "core.pager=cat",
                   "-c", "core.sshCommand=false", "-c", "diff.external=", "-c", "protocol.allow=never",
                   "-c", "submodule.recurse=false", "--no-pager", "submodule", "status"};
  git.working_dir = query.working_dir;
  git.env.set("GIT_TERMINAL_PROMPT", "0");
  git.env.set("GIT_OPTIONAL_LOCKS", "0");
  git.env.set("GIT_PAGER", "cat");
  git.env_removed = {"GIT_EXTERNAL_DIFF", "GIT_SSH", "GIT_SSH_COMMAND"};
  git.stdin_target = launch::Stdio::null();
  auto ran = launch::run_for_output(std::move(git), kMaxStatusOutput, query.time_limit);
  if (!ran || ran->exit_code != 0) return "unknown";
  return short_version_from_status(ran->output);
}

}  // namespace shell
