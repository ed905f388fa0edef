/*
 * Takes the process from its arguments to its exit code. The application context is built first,
 * then come the settings Qt needs before its application object exists, then the single-instance
 * hand-over, and only the first instance goes on to open the log and create the ShellApp. After
 * the event loop ends, things are taken down in reverse: runtime, shell, instance socket,
 * application object, log file. A requested restart starts the new process last of all.
 */
#include "shell/run.hpp"

#include <QApplication>
#include <QWebEngineUrlScheme>

#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/known_folders.hpp"
#include "shell/app_context.hpp"
#include "shell_app.hpp"
#include "single_instance.hpp"
#include "state/paths.hpp"

extern char** environ;

namespace shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Shared by two threads without a lock: the builder writes it, and the starter reads it only after
// the join.
struct ContextJob {
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception that left a thread's start function would end the process, so it is turned into
  // text for the starter to report.
  try {
    job->context.emplace(build_app_context(EmbeddedAssets::built_in()));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack, and the caller waits for it.
std::optional<AppContext> build_context_on_own_thread() {
  // The job can live on this stack because the function doesn't return before the thread is
  // joined.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the application context panicked during creation: %s\n", job.failure.c_str());
    return std::nullopt;
  }
  return std::move(job.context);
}

void register_page_scheme() {
  // Qt requires custom schemes to be registered before the application object is created.
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// The log file lies in the launcher's log folder of the paths record, which is resolved for good
// only by the set-up hook; the same rules give the folder here.
void open_log_file(const AppContext& ctx) {
  auto folders = platform::known_folders();
  auto exe = platform::executable_path();
  auto resources = platform::shell_resource_dir();
  // A failure here costs only the log file; the launcher starts all the same.
  if (!folders || !exe || !resources) {
    std::fprintf(stderr, "the log folder cannot be found; logging to standard output only\n");
    return;
  }
  auto statics = state::resolve_app_statics(state::AppInfo{ctx.product_name, ctx.identifier, ctx.version},
                                            state::PathRoots{*folders, *resources, *exe});
  if (!statics) {
    std::fprintf(stderr, "the log folder cannot be found: %s\n", statics.error().message.c_str());
    return;
  }
  core::log::configure_file(core::log::FileConfig{statics->launcher_logs_dir, ctx.product_name});
}

// A new launcher with the same arguments; this process then ends.
void start_again(const std::vector<std::string>& args) {
  auto exe = platform::executable_path();
  if (!exe) {
    std::fprintf(stderr, "cannot restart: %s\n", exe.error().message.c_str());
    return;
  }
  // The pointers refer to the strings in args, which must stay unchanged until the spawn returns.
  // The null entry ends the list.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const std::string path = exe->string();
  // posix_spawn returns the error number itself, which is why rc and not errno is printed.
  if (int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0)
    std::fprintf(stderr, "cannot restart: %s\n", std::strerror(rc));
}

}  // namespace

int run(int argc, char** argv, const TestHooks& hooks) {
  // A full copy, because QApplication removes the options it knows from the array it is given. The
  // hand-over and the restart need them all.
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  // With the error code passed in, a working directory that has been deleted gives an empty path
  // and no exception.
  const std::string cwd = core::path_to_text(std::filesystem::current_path(ec));

  auto ctx = build_context_on_own_thread();
  if (!ctx) return 101;

  register_page_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The web engine refuses to run as root with its sandbox; only then is it switched off.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  std::vector<char*> qt_argv(argv, argv + argc);
  // Counted before the closing null is added. QApplication keeps references to the count and the
  // array, so both are declared outside its block.
  int qt_argc = static_cast<int>(qt_argv.size());
  qt_argv.push_back(nullptr);

  bool restart = false;
  int code = 0;
  {
    QApplication app(qt_argc, qt_argv.data());
    QCoreApplication::setApplicationName(QString::fromStdString(ctx->identifier));
    QCoreApplication::setApplicationVersion(QString::fromStdString(ctx->version));
    QApplication::setApplicationDisplayName(QString::fromStdString(ctx->product_name));
    // Windows are hidden while games run, and that must not end the process; exits go through
    // ShellApp::request_exit.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(single_instance_socket(ctx->identifier));
    std::unique_ptr<ShellApp> shell;
    // A first instance that is already running takes the arguments, and this process ends with 0.
    // The handler tests shell because another start can come in before it has been created.
    if (instance.hand_over_or_listen(args, cwd, [&shell](std::vector<std::string> a, std::string dir) {
          if (shell) shell->on_second_instance(a, dir);
        }))
      return 0;

    open_log_file(*ctx);
    shell = std::make_unique<ShellApp>(*ctx, hooks, args);
    shell->create_main_window();
    shell->setup();
    code = QApplication::exec();

    // The runtime stops while the shell and the application object still exist, as its tasks may
    // use both.
    shell->stop_runtime();
    restart = shell->restart_requested();
    shell.reset();
    // The socket is given up before start_again; otherwise the new process could find this one and
    // hand over to it.
    instance.release();
  }
  core::log::close_file();
  if (restart) start_again(args);
  return code;
}

}  // namespace shell
