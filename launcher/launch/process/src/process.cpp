/*
 * Starts processes with posix_spawn, waits for them and collects their exit codes. A start first
 * builds the child's environment, because the program is searched for in that environment's PATH,
 * then records the stream, folder and signal changes and spawns. The resulting Process owns a
 * process descriptor when the kernel gives one, and its waiting methods collect the exit status
 * through reap, which keeps the code so that the process is waited for only once. Capturing output
 * adds a pipe and one deadline shared by the start, the reading and the final wait.
 */
#include "launch/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "core/file_write.hpp"
#include "launch/launch_format.hpp"

extern char** environ;

namespace launch {

namespace fs = std::filesystem;

namespace {

// Expects the status of a process that has ended. SIGKILL is signal 9 and so gives 137; a plain
// exit(3) gives 3.
std::uint32_t exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

// An entry without an equals sign is all name, since substr then takes the whole text.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The value of an exact name in a NAME=VALUE list.
std::optional<std::string_view> lookup(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env) {
    if (name_of(e) == name) return std::string_view(e).substr(name.size() + 1);
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  // Directories can pass the X_OK test too, hence the check for a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute, or the errno of the failed look-up.
std::expected<std::string, int> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return std::unexpected(ENOENT);
  // A slash anywhere makes the program a path, which is not searched for in PATH.
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    auto absolute = fs::absolute(program, ec);  // before the child changes its folder
    if (ec) return std::unexpected(ec.value());
    return absolute.string();
  }
  const std::string_view path = lookup(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  // Becomes EACCES when a candidate exists but can't be executed. The search still goes on, so a
  // usable program in a later folder wins, and the error is reported only if none is found.
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const auto end = path.find(':', start);
    // For /a:/b the first round takes positions 0 to 2, the second starts at 3 and runs to the end
    // because no colon is left.
    std::string dir(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::unexpected(error);
}

// Owns the two posix_spawn records for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attrs;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attrs);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attrs);
  }
  // A copy would destroy the same spawn records a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Records what the child must do for one of its standard streams; nothing is opened or
  // duplicated in the launcher. Returns 0 or an error number. An inherited stream needs no action,
  // since the child starts with the launcher's descriptors.
  int stream(const Stdio& target, int fd, int null_flags) {
    if (target.is_inherit()) return 0;
    if (target.is_null()) return posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", null_flags, 0);
    // The duplicate doesn't carry close-on-exec, so a pipe end created with that flag still
    // reaches the new program as its standard stream.
    return posix_spawn_file_actions_adddup2(&actions, target.fd(), fd);
  }
};

}  // namespace

std::vector<std::string> process_environment(const char* const* inherited, const EnvSettings& settings,
                                             const std::vector<std::string>& removed) {
  std::vector<std::string> env;
  // A null list counts as empty.
  for (auto p = inherited; p != nullptr && *p != nullptr; ++p) {
    if (std::ranges::find(removed, name_of(*p)) == removed.end()) env.emplace_back(*p);
  }
  // Each setting takes the place of the first inherited entry of its name; further ones are
  // blanked. With A=1, B=2, A=3 inherited and A set to 9, the result is A=9, B=2.
  for (const auto& s : settings.list()) {
    std::string entry = s.name + "=" + s.value;
    bool replaced = false;
    for (auto& e : env) {
      if (name_of(e) == s.name) {
        e = replaced ? std::string() : entry;  // an inherited name listed twice is set once
        replaced = true;
      }
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  // Blanked entries are removed only here, so the loops above never erase from the vector they are
  // walking.
  std::erase(env, std::string());
  return env;
}

core::Result<Process> start_process(const ProcessCommand& command) {
  const auto env = process_environment(environ, command.env, command.env_removed);
  auto program = resolve_program(command.program, env);
  if (!program) return core::fail(core::os_error_text(program.error()));

  SpawnSetup setup;
  // These functions return the error number instead of setting errno. The first failure stays in
  // rc and skips the remaining steps, and one check below reports it.
  int rc = setup.stream(command.stdin_target, 0, O_RDONLY);
  if (rc == 0) rc = setup.stream(command.stdout_target, 1, O_WRONLY);
  if (rc == 0) rc = setup.stream(command.stderr_target, 2, O_WRONLY);
  if (rc == 0 && command.working_dir) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
  // Descriptors the launcher opened without close-on-exec stay with the launcher.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // A clean signal state: nothing blocked or ignored, whatever the launcher's threads do.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attrs, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attrs, &all);
  // Without these flags posix_spawn ignores both signal sets.
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return core::fail(core::os_error_text(rc));

  std::vector<char*> argv;
  // The program sees its name as the command gave it, not the resolved path. These pointers, and
  // those in envp, borrow from command and env, which must stay unchanged until the spawn returns;
  // the casts only satisfy the C signature.
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The path is already resolved, so this is the variant that makes no search of its own.
  rc = posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attrs, argv.data(), envp.data());
  if (rc != 0) return core::fail(core::os_error_text(rc));
  // The child hasn't been waited for yet, so its id still refers to it even if it has already
  // ended. A failure here isn't an error of the start: the Process then works without a
  // descriptor.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return Process(pid, pidfd < 0 ? -1 : pidfd);
}

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds until the deadline, rounded up so that a wait never ends just before it.
int millis_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap keeps the value within an int for poll. Loops that ask again each round simply take
  // more rounds for a longer wait. With 0.2 ms left the result is 1, so 0 means the deadline has
  // passed.
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms, 1'000'000));
}

// Closes the descriptor on every way out of the scope. It must not be copied, or both copies would
// close the same number.
struct OwnedFd {
  int fd;
  ~OwnedFd() { ::close(fd); }
};

}  // namespace

core::Result<ProcessOutput> run_for_output(ProcessCommand command, std::size_t max_output,
                                           std::chrono::milliseconds time_limit) {
  // Taken before the start, so that the time spent starting counts against the limit.
  const auto deadline = Clock::now() + time_limit;
  int ends[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a stray
  // writing end would hold back the end of the output.
  if (::pipe2(ends, O_CLOEXEC) != 0) return core::fail(core::os_error_text(errno));
  const OwnedFd reader{ends[0]};
  command.stdout_target = Stdio::adopt(ends[1]);
  command.stderr_target = Stdio::null();
  auto process = start_process(command);
  // Only the child holds the writing end now, so the reader sees the end of the output when the
  // child (and whatever it started) is done with it.
  command.stdout_target = Stdio::null();
  if (!process) return std::unexpected(process.error());

  const auto timed_out = [&] {
    process->kill_and_wait();
    return core::fail("timed out after {} ms", time_limit.count());
  };
  ProcessOutput out;
  char buf[4096];
  for (;;) {
    const int left = millis_until(deadline);
    if (left == 0) return timed_out();
    pollfd readable{reader.fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, left);
    // A poll that ran out isn't judged here: the next round sees that no time is left and reports
    // the timeout.
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    // A failed poll is treated like a failed read, with errno still the one poll set.
    const ssize_t got = ready < 0 ? -1 : ::read(reader.fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // Saved first, because killing and waiting may overwrite errno.
      const int error = errno;
      process->kill_and_wait();
      return core::fail(core::os_error_text(error));
    }
    // The stored output never exceeds max_output, so the subtraction can't wrap. With a limit of
    // 10 and 8 bytes held, 2 more are accepted and 3 are an error.
    if (static_cast<std::size_t>(got) > max_output - out.output.size()) {
      process->kill_and_wait();
      return core::fail("the output is longer than {} bytes", max_output);
    }
    out.output.append(buf, static_cast<std::size_t>(got));
  }
  // The end of the output isn't the end of the process, which may close its stream and keep
  // running, so the rest of the time goes to this wait.
  auto code = process->wait_for(std::chrono::milliseconds(millis_until(deadline)));
  if (!code) {
    process->kill_and_wait();
    return std::unexpected(code.error());
  }
  if (!*code) return timed_out();
  // A nonzero exit code is a result for the caller to judge, not an error.
  out.exit_code = **code;
  return out;
}

core::Result<Process> start_launch_command(const ProcessCommand& command) {
  // Logged before the start, so a start that fails leaves its record too.
  log_launch_command(command);
  const std::string line = format_launch_command(command, false);
  auto process = start_process(command);
  if (!process) return core::fail("{} (launch command was: {})", process.error().message, mask_session_cookie(line));
  return process;
}

// The source is left without an id or descriptor, so its destructor closes nothing and
// kill_and_wait on it does nothing.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), pidfd_(std::exchange(o.pidfd_, -1)), exit_code_(o.exit_code_) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // Only the old descriptor is given up; a process held until now keeps running and isn't waited
    // for here.
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    exit_code_ = o.exit_code_;
  }
  return *this;
}

Process::~Process() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

core::Result<std::optional<std::uint32_t>> Process::reap(bool block) {
  // The kernel hands out an exit status once. Asking again would fail, or could reach a different
  // child that was given the same id.
  if (exit_code_) return exit_code_;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) break;
    // Possible only without blocking: the process is still running.
    if (r == 0) return std::optional<std::uint32_t>();
    if (errno != EINTR) return core::fail(core::os_error_text(errno));
  }
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

core::Result<std::uint32_t> Process::wait() {
  auto r = reap(true);
  if (!r) return std::unexpected(r.error());
  // A blocking reap returns either an error or a code, so the inner optional holds a value here.
  return **r;
}

core::Result<std::optional<std::uint32_t>> Process::try_wait() { return reap(false); }

core::Result<std::optional<std::uint32_t>> Process::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Checked before the clock, so a limit of zero still notices a process that has already ended.
    auto r = reap(false);
    if (!r || *r) return r;
    const int left = millis_until(deadline);
    if (left == 0) return std::optional<std::uint32_t>();
    if (pidfd_ >= 0) {
      // The process descriptor becomes readable when the process ends.
      pollfd ended{pidfd_, POLLIN, 0};
      // What poll reports beyond an error isn't used; the next reap decides whether the process
      // has ended.
      if (::poll(&ended, 1, left) < 0 && errno != EINTR) return core::fail(core::os_error_text(errno));
    } else {
      // Without one there is nothing to wait on: look again shortly.
      const timespec step{0, std::min(left, 10) * 1'000'000L};
      ::nanosleep(&step, nullptr);
    }
  }
}

void Process::kill_and_wait() {
  // After the wait the id may belong to another process. The id -1 of a moved-from object must not
  // reach kill either, which takes it as every process the caller may signal.
  if (exit_code_ || pid_ < 0) return;
  // Not yet waited for, so the id is still this process's.
  ::kill(pid_, SIGKILL);
  (void)wait();
}

core::Task<core::Result<std::uint32_t>> Process::async_wait() {
  if (exit_code_) co_return *exit_code_;
  // The blocking call works on this object, so it must neither be moved nor destroyed until the
  // task is done.
  if (pidfd_ < 0) co_return co_await core::on_blocking([this] { return wait(); });
  // The process descriptor becomes readable when the process ends.
  boost::asio::posix::stream_descriptor ended(co_await boost::asio::this_coro::executor, pidfd_);
  boost::system::error_code ec;
  // Errors go to ec instead of being thrown, so release below is reached on failure too; otherwise
  // both the stream and this object would close the descriptor.
  co_await ended.async_wait(boost::asio::posix::descriptor_base::wait_read,
                            boost::asio::redirect_error(core::use_task, ec));
  ended.release();  // the descriptor stays this object's
  if (ec) co_return core::fail("{} (os error {})", ec.message(), ec.value());
  // The process has already ended, so this only collects its status and doesn't hold up the
  // thread.
  co_return wait();
}

}  // namespace launch
