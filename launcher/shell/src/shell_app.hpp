#pragma once
// The Qt side of the shell: windows, page bridge, tray, single instance and the run-event rules.
#include <QCloseEvent>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/task_group.hpp"
#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/deep_links.hpp"
#include "shell/dispatcher.hpp"
#include "shell/run.hpp"
#include "shell/updater_ops.hpp"
#include "state/app_state.hpp"

class QMenu;

namespace shell {

inline constexpr const char* kPageScheme = "tervane-app";
inline constexpr const char* kPageHost = "localhost";

// Text between Qt and the rest of the launcher, in UTF-8.
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string ss(const QString& s) { return s.toStdString(); }

bool is_own_page_url(const QUrl& url);

class ShellApp;

// Serves the main window's page requests from the embedded files.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(const EmbeddedAssets& assets, QObject* parent) : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const EmbeddedAssets& assets_;
};

// The object a page's global script talks to over the web channel: one per page.
class Bridge final : public QObject {
  Q_OBJECT
 public:
  Bridge(ShellApp& app, QWebEnginePage* page, QString window_label);
  Caller caller() const;

 public Q_SLOTS:
  // kind "command" for the launcher's commands, "op" for framework operations.
  void call(int id, const QString& kind, const QString& name, const QString& args);

 Q_SIGNALS:
  void reply(int id, bool ok, const QString& payload);
  void event(const QString& name, const QString& payload);

 private:
  ShellApp& app_;
  QPointer<QWebEnginePage> page_;
  QString label_;
};

// Keeps the view on our own pages; links elsewhere go to the system browser.
class LauncherPage final : public QWebEnginePage {
  Q_OBJECT
 public:
  LauncherPage(ShellApp& app, QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  ShellApp& app_;
};

// The main window's web view: no zoom, and a context menu with only the editing actions.
class LauncherView final : public QWebEngineView {
  Q_OBJECT
 public:
  LauncherView(ShellApp& app, QWidget* parent);

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  ShellApp& app_;
};

// Swallows Ctrl with the mouse wheel over a web view, which would zoom the page.
class NoZoomFilter final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
};

class MainWindow final : public QWidget {
  Q_OBJECT
 public:
  MainWindow(ShellApp& app, const WindowConfig& config, QWebEngineProfile* profile);
  LauncherView* view() const { return view_; }
  const QString& label() const { return label_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  ShellApp& app_;
  QString label_;
  LauncherView* view_;
};

class ShellApp final : public QObject, public AppHandle {
  Q_OBJECT
 public:
  ShellApp(AppContext& ctx, const TestHooks& hooks, std::vector<std::string> start_args);
  ~ShellApp() override;

  // AppHandle
  core::Status emit(std::string_view event, std::string payload_json) override;
  void request_exit(int code) override;
  void request_restart() override;
  void show_all_windows() override;
  void hide_all_windows() override;
  core::Status open_path(const std::filesystem::path& path) override;
  core::Status reveal_item(const std::filesystem::path& path) override;
  update::ResourceTable& window_resources(std::string_view label) override;
  core::Executor executor() override { return runtime_.executor(); }
  state::SharedState& state() override { return *state_; }
  const state::AppStatics& paths() override;
  std::optional<launch::MonitorGeometry> primary_monitor() override;
  launch::ProxyTasks& proxy_tasks() override { return proxy_tasks_; }
  builds::CacheJobs& cache_jobs() override { return *cache_jobs_; }

  // Creates the main window, hidden, loading its page.
  void create_main_window();
  // The set-up hook: scheme registration, paths, banner, tray, state, links.
  void setup();
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  // A window asks to close; returns whether it may.
  bool on_close_request(MainWindow& window);

  void run_command(Bridge& from, int id, const QString& name, const QString& args);
  void run_operation(Bridge& from, int id, const QString& key, const QString& args);
  void register_bridge(Bridge* b) { bridges_.push_back(b); }

  const AppContext& context() const { return ctx_; }
  const TestHooks& hooks() const { return hooks_; }
  QWebEngineProfile* profile() const { return profile_; }
  // The running games and the pending-quit flag, read without waiting for the state lock.
  state::ProcessFacts& facts() { return *facts_; }
  bool restart_requested() const { return restart_; }
  // Ends the owners of the pages' tasks, then stops the runtime: no task runs once this returns.
  void stop_runtime();

  // The links the process was started with.
  const std::vector<std::string>& start_links() const { return start_links_; }
  UpdaterOperations& updater() { return *updater_; }
  // The framework operations' tasks that answer later.
  core::TaskGroup& operation_tasks() { return operation_tasks_; }
  void send_reply(QPointer<Bridge> to, int id, Reply r);
  // A reply callable from any thread: it reaches the page on the main thread.
  ReplyFn reply_to(QPointer<Bridge> to, int id);
  // An event to every page allowed to hear it.
  void broadcast(const QString& event, const QString& payload);

 private:
  // An exit is refused while games run; the refusal leaves the pending-quit flag set.
  bool exit_refused();
  void create_tray(const std::string& language);

  AppContext& ctx_;
  TestHooks hooks_;
  std::vector<std::string> start_args_;
  std::vector<std::string> start_links_;
  std::shared_ptr<state::ProcessFacts> facts_ = std::make_shared<state::ProcessFacts>();
  // Declared before the runtime, so that no task left in the runtime outlives the state it uses.
  std::unique_ptr<state::SharedState> state_;
  core::Runtime runtime_;
  // After the runtime: its listeners are cancelled before the runtime goes.
  launch::ProxyTasks proxy_tasks_{runtime_.executor(), [this] { return runtime_.pinned_executor(); }};
  // The owners of the pages' tasks, ended by stop_runtime before the runtime stops.
  std::unique_ptr<Dispatcher> commands_ = std::make_unique<Dispatcher>(*this);
  std::unique_ptr<DeepLinks> links_ = std::make_unique<DeepLinks>(*this);
  std::unique_ptr<UpdaterOperations> updater_ = std::make_unique<UpdaterOperations>(runtime_.executor());
  core::TaskGroup operation_tasks_{runtime_.executor()};
  // The primary monitor, kept current on the main thread for the launch to read from any thread.
  void track_primary_monitor();
  std::mutex monitor_m_;
  std::optional<launch::MonitorGeometry> monitor_;
  // Never freed: a job the stopped runtime still holds may touch it until the process ends.
  builds::CacheJobs* cache_jobs_ = new builds::CacheJobs(runtime_.executor());
  std::vector<state::ProcessFacts::GameHold> test_games_;
  QWebEngineProfile* profile_ = nullptr;
  AssetSchemeHandler* scheme_handler_ = nullptr;
  std::vector<QPointer<MainWindow>> windows_;
  std::vector<QPointer<Bridge>> bridges_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  bool restart_ = false;
  bool runtime_stopped_ = false;
  std::mutex resources_m_;
  std::map<std::string, std::unique_ptr<update::ResourceTable>, std::less<>> resources_;
};

}  // namespace shell
