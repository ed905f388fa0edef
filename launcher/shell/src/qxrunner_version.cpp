#include "shell/qxrunner_version.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "core/text.hpp"

namespace shell {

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
  QProcess git;
  git.setProgram(QString::fromStdString(query.git));
  // Settings of the repository that could make git start other programs are overridden, and no
  // terminal prompt or pager can appear.
  git.setArguments({"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "core.pager=cat",
                    "-c", "core.sshCommand=false", "-c", "diff.external=", "-c", "protocol.allow=never",
                    "-c", "submodule.recurse=false", "--no-pager", "submodule", "status"});
  git.setWorkingDirectory(QString::fromStdString(core::path_to_text(query.working_dir)));
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("GIT_TERMINAL_PROMPT", "0");
  env.insert("GIT_OPTIONAL_LOCKS", "0");
  env.insert("GIT_PAGER", "cat");
  env.remove("GIT_EXTERNAL_DIFF");
  env.remove("GIT_SSH");
  env.remove("GIT_SSH_COMMAND");
  git.setProcessEnvironment(env);
  git.setStandardInputFile(QProcess::nullDevice());
  git.setProcessChannelMode(QProcess::SeparateChannels);
  git.start(QIODevice::ReadOnly);
  if (!git.waitForStarted(static_cast<int>(query.time_limit.count()))) return "unknown";
  if (!git.waitForFinished(static_cast<int>(query.time_limit.count()))) {
    git.kill();
    git.waitForFinished(1000);
    return "unknown";
  }
  if (git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) return "unknown";
  QByteArray out = git.readAllStandardOutput();
  return short_version_from_status(std::string_view(out.constData(), static_cast<std::size_t>(out.size())));
}

}  // namespace shell
