/*
 * Holds the launcher's windows, its pages and the calls between pages and native code. A page
 * calls its Bridge, which passes commands to run_command and the rest to run_operation; both check
 * the caller, and answers return through send_reply as JSON text. Pages and widgets belong to the
 * GUI thread, so calls from the runtime are queued to it. run.cpp constructs ShellApp, then calls
 * create_main_window, setup and, after the event loop, stop_runtime. The running-game count
 * decides whether a close or an exit goes through.
 */
#include "shell_app.hpp"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/file_write.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "framework_ops.hpp"
#include "platform/file_manager.hpp"
#include "platform/known_folders.hpp"
#include "platform/url_scheme.hpp"
#include "shell/deep_links.hpp"
#include "shell/tervane_info.hpp"
#include "shell/tray_texts.hpp"
#include "state/paths.hpp"

namespace shell {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

// Joins the channel library and the bridge script into one source, the library first. If either
// can't be opened the result is empty, and pages load without a bridge.
QString global_script_source() {
  QFile channel(":/qtwebchannel/qwebchannel.js");
  QFile bridge(":/tervane/bridge.js");
  if (!channel.open(QIODevice::ReadOnly) || !bridge.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(channel.readAll()) + "\n" + QString::fromUtf8(bridge.readAll());
}

}  // namespace

// The test for "our own page", used for navigation and, through Bridge::caller, for permissions.
// Scheme and host must both match.
bool is_own_page_url(const QUrl& url) { return url.scheme() == kPageScheme && url.host() == kPageHost; }

// ---- pages ----

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string key = assets_.resolve(ss(job->requestUrl().path(QUrl::FullyEncoded)));
  const EmbeddedFile* file = assets_.find(key);
  // A missing file and a file that can't be decompressed end in the same error, logged with its
  // reason.
  auto bytes = file ? decompress(*file) : core::Result<std::string>(core::fail("no such file"));
  if (!bytes) {
    kGravlinLog->error("Cannot serve {}: {}", key, bytes.error().message);
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  // The engine reads from the buffer after this function has returned. As a child of the job it
  // lives until the job is destroyed, and it holds its own copy of the bytes.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(content_type(key).data(), static_cast<qsizetype>(content_type(key).size())), buffer);
}

LauncherPage::LauncherPage(ShellApp& app, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), app_(app) {}

bool LauncherPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (is_own_page_url(url)) return true;
  // Only scheme, host and port are left to compare, so any path on the origin set by the hook is
  // let through.
  if (const auto& foreign = app_.hooks().foreign_origin;
      foreign && ss(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString()) == *foreign)
    return true;
  // Never leave our pages: an address of the opener's kinds goes to the system's browser instead.
  if (is_main_frame && opener_url_allowed(ss(url.toString(QUrl::FullyEncoded)))) {
    kGravlinLog->debug("Opening {} in the system browser", ss(url.toString(QUrl::FullyEncoded)));
    QDesktopServices::openUrl(url);
  }
  // Everything else stays blocked, whether or not a browser was opened. In a subframe a foreign
  // address is blocked without opening the browser.
  return false;
}

namespace {

// Catches the first navigation of a page opened for a new window and hands it to the browser.
class ExternalLinkPage final : public QWebEnginePage {
 public:
  ExternalLinkPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (opener_url_allowed(ss(url.toString(QUrl::FullyEncoded)))) QDesktopServices::openUrl(url);
    // The engine is still inside a call on this page, so deletion waits for the event loop.
    deleteLater();
    return false;
  }
};

}  // namespace

// The engine asks for a page before it says where it will go. Returning this one makes the address
// known without ever showing a window.
QWebEnginePage* LauncherPage::createWindow(WebWindowType) { return new ExternalLinkPage(profile(), this); }

LauncherView::LauncherView(ShellApp& app, QWidget* parent) : QWebEngineView(parent), app_(app) {}

// The engine's own menu offers navigation, saving and the page source, none of which belongs in
// the launcher; what stays is editing in text fields.
void LauncherView::contextMenuEvent(QContextMenuEvent* e) {
  static constexpr QWebEnginePage::WebAction kept[] = {
      QWebEnginePage::Undo,  QWebEnginePage::Redo,  QWebEnginePage::Cut,       QWebEnginePage::Copy,
      QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle, QWebEnginePage::SelectAll,
  };
  // The caller owns this menu, so each path below has to free it.
  QMenu* menu = createStandardContextMenu();
  // Compares action objects and not texts, so the choice works in any language.
  const auto is_kept = [&](QAction* a) {
    return std::any_of(std::begin(kept), std::end(kept), [&](auto w) { return page()->action(w) == a; });
  };
  // actions() returns a copy of the list, so removing from the menu during the loop is fine.
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && !is_kept(a)) menu->removeAction(a);
  // No separator at either end or twice in a row.
  QAction* previous = nullptr;
  // Separator, Copy, separator, separator, Paste, separator becomes Copy, separator, Paste,
  // separator here; the line after the loop removes the last one.
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() && (!previous || previous->isSeparator())) menu->removeAction(a);
    else previous = a;
  }
  if (previous && previous->isSeparator()) menu->removeAction(previous);

  std::vector<std::string> items;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) items.push_back(ss(a->text().remove('&')));
  // Called before the test for an empty menu, so the hook hears of those as well.
  if (app_.hooks().on_context_menu) app_.hooks().on_context_menu(items);
  if (items.empty()) {
    // A menu that is never shown is never closed either, so delete-on-close would not free it.
    delete menu;
    return;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

// Installed on the application, it sees the events of all its objects. Returning true swallows the
// event; a wheel turn without Ctrl passes and scrolls as usual.
bool NoZoomFilter::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::Wheel || !(static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier))
    return false;
  // The event can arrive at a child widget inside the view, so the parents are searched as well.
  for (QObject* o = watched; o; o = o->parent())
    if (qobject_cast<QWebEngineView*>(o)) return true;
  return false;
}

MainWindow::MainWindow(ShellApp& app, const WindowConfig& config, QWebEngineProfile* profile)
    : app_(app), label_(qs(config.label)) {
  setWindowTitle(qs(config.title));
  setMinimumSize(config.min_width, config.min_height);
  resize(config.width, config.height);
  if (config.centered) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect r(QPoint(0, 0), QSize(config.width, config.height));
      // Centres in the area free of panels. A window of 1000 by 700 in a free area of 1920 by 1040
      // at the origin lands at 460, 170.
      r.moveCenter(screen->availableGeometry().center());
      move(r.topLeft());
    }
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new LauncherView(app, this);
  // The window owns the view and the view owns the page, so deleting the window takes both along.
  view_->setPage(new LauncherPage(app, profile, view_));
  layout->addWidget(view_);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Closing doesn't delete the window, since delete-on-close isn't set; an accepted close leaves
  // it hidden and show() can bring it back.
  if (app_.on_close_request(*this)) e->accept();
  else e->ignore();
}

// ---- bridge ----

Bridge::Bridge(ShellApp& app, QWebEnginePage* page, QString window_label)
    : QObject(page), app_(app), page_(page), label_(std::move(window_label)) {}

Caller Bridge::caller() const {
  // Read anew at each call, so a page loses its rights as soon as its address is no longer one of
  // ours.
  return Caller{page_ && is_own_page_url(page_->url()), ss(label_)};
}

void Bridge::call(int id, const QString& kind, const QString& name, const QString& args) {
  // Any kind other than "command" is treated as an operation.
  if (kind == "command") app_.run_command(*this, id, name, args);
  else app_.run_operation(*this, id, name, args);
}

// ---- application ----

ShellApp::ShellApp(AppContext& ctx, const TestHooks& hooks, std::vector<std::string> start_args)
    : ctx_(ctx), hooks_(hooks), start_args_(std::move(start_args)) {
  for (int i = 0; i < hooks.running_games; ++i) test_games_.push_back(state::hold_game(facts_));
  // The links are only collected here; setup hands them on once the launcher state exists.
  start_links_ = links_from_arguments(start_args_, ctx_.deep_link_schemes);

  profile_ = new QWebEngineProfile(qs(ctx_.identifier), this);
  // The handler and the script are in the profile before the first page is created, so the first
  // load already finds them.
  scheme_handler_ = new AssetSchemeHandler(ctx_.assets, this);
  profile_->installUrlSchemeHandler(kPageScheme, scheme_handler_);
  QWebEngineScript script;
  script.setName("tervane-bridge");
  script.setSourceCode(global_script_source());
  // Runs before the page's own scripts, which can therefore count on the bridge code from their
  // first line.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // This must be the same world the web channel is set in by create_main_window; in another one
  // the script could not reach the channel.
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  profile_->scripts()->insert(script);
  // The pages are laid out for one size: Ctrl with the wheel doesn't zoom them.
  qApp->installEventFilter(new NoZoomFilter(this));

  QIcon icon;
  icon.addFile(":/tervane/icons/tervane-256.png");
  icon.addFile(":/tervane/icons/tervane-32.png");
  if (icon.isNull() || icon.availableSizes().isEmpty())
    kGravlinLog->warn("failed to load the default window icon from the application icon resource: {}",
                    "the icon images are missing");
  else QApplication::setWindowIcon(icon);
}

ShellApp::~ShellApp() {
  // Usually done by run() already, in which case the call returns at once.
  stop_runtime();
  // Pages go before their profile.
  for (auto& w : windows_) delete w.data();
  // The windows have no parent to delete them. The profile is a child of this object and goes
  // later, when the QObject base is destroyed.
  windows_.clear();
  delete tray_;
  delete tray_menu_;
}

void ShellApp::stop_runtime() {
  // The flag makes a second call harmless. Call this only after the event loop has ended:
  // commands_, links_ and updater_ are null from here on, and the call handlers use them without a
  // test.
  if (runtime_stopped_) return;
  runtime_stopped_ = true;
  // Each owner cancels its tasks and waits for them while the runtime still runs them.
  commands_.reset();
  links_.reset();
  updater_.reset();
  // The wait has a limit, so a task that won't end can't hold up the exit for good.
  operation_tasks_.cancel_and_wait(tasks_end_limit);
  runtime_.stop();
  runtime_.join();
}

void ShellApp::create_main_window() {
  auto* w = new MainWindow(*this, ctx_.main_window, profile_);
  windows_.push_back(w);
  auto* page = w->view()->page();
  auto* channel = new QWebChannel(page);
  auto* bridge = new Bridge(*this, page, w->label());
  channel->registerObject("tervane", bridge);
  // The channel and its object are in place before load(), so the page's script can find the
  // bridge as it starts.
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  register_bridge(bridge);
  QUrl url;
  url.setScheme(kPageScheme);
  url.setHost(kPageHost);
  // Scheme and host are the ones is_own_page_url compares; with others the page would fail its own
  // permission checks.
  url.setPath("/" + qs(ctx_.main_window.page));
  w->view()->load(url);
  if (ctx_.main_window.visible) w->show();
}

// Hands out a copy under the lock, so other threads can ask without touching QScreen. Empty when
// there is no screen.
std::optional<launch::MonitorGeometry> ShellApp::primary_monitor() {
  std::lock_guard lock(monitor_m_);
  return monitor_;
}

void ShellApp::track_primary_monitor() {
  auto read = [this] {
    std::optional<launch::MonitorGeometry> g;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // Qt reports device-independent pixels; the runner's window is sized in physical ones.
      const qreal ratio = screen->devicePixelRatio();
      // A width of 1536 at a ratio of 1.25 becomes 1920.
      auto px = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
      const QRect all = screen->geometry(), work = screen->availableGeometry();
      g = launch::MonitorGeometry{px(all.x()),  px(all.y()),  px(all.width()),  px(all.height()),
                                  px(work.x()), px(work.y()), px(work.width()), px(work.height())};
    }
    std::lock_guard lock(monitor_m_);
    // Without a screen this clears the old value. The lock covers only the assignment, not the
    // questions to Qt.
    monitor_ = g;
  };
  // read asks for the primary screen each time, so a signal from a screen that is no longer
  // primary still stores current values.
  auto watch = [this, read](QScreen* screen) {
    if (!screen) return;
    connect(screen, &QScreen::geometryChanged, this, read);
    connect(screen, &QScreen::availableGeometryChanged, this, read);
  };
  read();
  watch(QGuiApplication::primaryScreen());
  // The new screen needs connections of its own, and its geometry is read at once because no
  // change signal may follow.
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, [read, watch](QScreen* screen) {
    watch(screen);
    read();
  });
}

void ShellApp::setup() {
  // The URL schemes, unless switched off.
  auto no_registration = platform::process_env("ZRL_NO_REGISTRATION");
  if (platform::registration_enabled(no_registration)) {
    auto folders = platform::known_folders();
    auto exe = platform::executable_path();
    // The first failure is the one reported: folders, then executable, then the registration
    // itself. None of them stops the start.
    core::Status registered = !folders ? core::Status(std::unexpected(folders.error()))
                              : !exe   ? core::Status(std::unexpected(exe.error()))
                                       : platform::register_url_schemes(
                                           {ctx_.package_name + ".desktop", ctx_.product_name, *exe, ctx_.deep_link_schemes},
                                           *folders);
    if (!registered)
      kGravlinLog->warn("Failed to register deep links: {}. Protocol activation may not work.", registered.error().message);
  }
  // The title bar stays the system's.
  (void)should_use_custom_titlebar();
  // The paths record, then the banner.
  state::init_app_statics(state::AppInfo{ctx_.product_name, ctx_.identifier, ctx_.version});
  // From here on app_statics() may be read, as init_app_statics has run. The language, the
  // start-up state and paths() depend on that order.
  kGravlinLog->info("{} v{} (based on Halvest Launcher)", ctx_.product_name, state::app_statics().version);
  // The tray in the saved language.
  create_tray(state::load_language(state::app_statics()));
  // The launcher state with its defaults; the saved files come with the first reload_state.
  auto initial = state::startup_state(state::app_statics());
  // The state shares the same facts object that the close and exit checks read, so both see one
  // count of running games.
  initial.running_games = facts_;
  state_ = std::make_unique<state::SharedState>(std::move(initial));
  track_primary_monitor();
  // Links the process was started with.
  if (!start_links_.empty()) links_->handle_activation_urls(start_links_);
  // Later links come from second starts (on_second_instance).
  if (hooks_.on_setup) hooks_.on_setup(*this);
}

void ShellApp::create_tray(const std::string& language) {
  const TrayTexts texts = tray_texts(language);
  // The menu's own direction is not enough: a popup menu is laid out in the application's. The
  // launcher's other widgets (the file picker) follow the saved language the same way.
  QGuiApplication::setLayoutDirection(texts.right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
  // The layout direction is set before this test, so it applies to the other widgets even when
  // there is no tray.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    kGravlinLog->warn("Failed to create the tray icon: {}", "no system tray is available");
    return;
  }
  // The tray icon doesn't take ownership of its context menu, so the destructor deletes it, after
  // the icon.
  tray_menu_ = new QMenu();
  tray_menu_->setLayoutDirection(texts.right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
  auto* show = tray_menu_->addAction(qs(texts.show));
  show->setObjectName("show");
  auto* quit = tray_menu_->addAction(qs(texts.quit));
  quit->setObjectName("quit");
  connect(show, &QAction::triggered, this, [this] { show_all_windows(); });
  // Quitting from the tray passes the same check as other exits and is refused while a game runs.
  connect(quit, &QAction::triggered, this, [this] { request_exit(0); });

  tray_ = new QSystemTrayIcon(this);
  tray_->setObjectName("tervane");
  tray_->setToolTip("Tervane Launcher");
  if (!QApplication::windowIcon().isNull()) tray_->setIcon(QApplication::windowIcon());
  tray_->setContextMenu(tray_menu_);
  // A left click (reported on release) shows the windows; the right button opens the menu.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) show_all_windows();
  });
  tray_->show();
  if (hooks_.on_tray_menu)
    hooks_.on_tray_menu({texts.show, texts.quit}, tray_menu_->layoutDirection() == Qt::RightToLeft);
}

void ShellApp::on_second_instance(const std::vector<std::string>& args, const std::string&) {
  auto links = links_from_arguments(args, ctx_.deep_link_schemes);
  if (!links.empty()) links_->on_open_url(links);
  show_all_windows();
  // Takes back the mark that a close or exit refused because of running games has set.
  facts_->set_windows_hidden(false);
}

bool ShellApp::on_close_request(MainWindow&) {
  const auto n = facts_->running_games();
  // With one game running the window is hidden, the close is refused and the process lives on;
  // with none the close goes ahead.
  if (n > 0) {
    kGravlinLog->debug("{} running games detected, preventing close and hiding instead.", n);
    hide_all_windows();
    facts_->set_windows_hidden(true);
    return false;
  }
  // The last window closed: that is an exit request of its own.
  QTimer::singleShot(0, this, [this] {
    // Runs after the close is complete. During closeEvent the closing window still counts as
    // visible and would always prevent the exit.
    for (auto& w : windows_)
      if (w && w->isVisible()) return;
    request_exit(0);
  });
  return true;
}

void ShellApp::request_exit(int code) {
  // QCoreApplication::exit and the checks before it belong to the GUI thread, so a call from
  // elsewhere repeats itself there.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, code] { request_exit(code); }, Qt::QueuedConnection);
    return;
  }
  if (exit_refused()) return;
  QCoreApplication::exit(code);
}

// Doesn't only ask: a refusal also records the windows as hidden, though it hides none itself.
bool ShellApp::exit_refused() {
  const auto n = facts_->running_games();
  if (n == 0) return false;
  kGravlinLog->debug("{} running games detected, preventing exit.", n);
  facts_->set_windows_hidden(true);
  return true;
}

void ShellApp::request_restart() {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this] { request_restart(); }, Qt::QueuedConnection);
    return;
  }
  if (exit_refused()) return;
  // Set only once the exit is certain. Had it been set before a refusal, a later ordinary quit
  // would start the launcher again.
  restart_ = true;
  QCoreApplication::exit(0);
}

void ShellApp::show_all_windows() {
  for (auto& w : windows_) {
    // An entry turns null when its window is destroyed.
    if (!w) continue;
    w->show();
    // show() leaves a minimized window minimized, so it has to be restored as well.
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
  }
}

void ShellApp::hide_all_windows() {
  for (auto& w : windows_)
    if (w) w->hide();
}

const state::AppStatics& ShellApp::paths() { return state::app_statics(); }

core::Status ShellApp::open_path(const std::filesystem::path& path) {
  const QUrl url = QUrl::fromLocalFile(qs(core::path_to_text(path)));
  bool opened = false;
  // Commands on the runtime call this too; the desktop services belong to the GUI thread.
  if (QThread::currentThread() == thread()) {
    opened = QDesktopServices::openUrl(url);
  } else {
    // The blocking call keeps the captured references valid and brings the result back. The GUI
    // thread must not be waiting for the calling thread at that moment, or both would stand still.
    // On the GUI thread itself this would deadlock, hence the branch above.
    QMetaObject::invokeMethod(this, [&] { opened = QDesktopServices::openUrl(url); }, Qt::BlockingQueuedConnection);
  }
  if (!opened) return core::fail("Failed to open {}", core::path_to_text(path));
  return {};
}

core::Status ShellApp::reveal_item(const std::filesystem::path& path) { return platform::reveal_in_file_manager(path); }

update::ResourceTable& ShellApp::window_resources(std::string_view label) {
  // The lock covers finding or creating the entry, not the use of the table. The table sits behind
  // a unique_ptr, so its address stays the same when others are added.
  std::lock_guard lock(resources_m_);
  auto it = resources_.find(label);
  if (it == resources_.end()) it = resources_.emplace(std::string(label), std::make_unique<update::ResourceTable>()).first;
  return *it->second;
}

core::Status ShellApp::emit(std::string_view event, std::string payload_json) {
  // Success means that the event was queued, not that a page has received it. The texts are copied
  // into the queued call.
  if (!QMetaObject::invokeMethod(
          this, [this, e = qs(event), p = qs(payload_json)] { broadcast(e, p); }, Qt::QueuedConnection))
    return core::fail("the application is not running");
  return {};
}

void ShellApp::broadcast(const QString& event, const QString& payload) {
  for (auto& b : bridges_) {
    if (!b) continue;
    // A page that has moved to a foreign address gets no events, just as it may make no calls.
    if (!check_command_caller("event", b->caller())) continue;
    Q_EMIT b->event(event, payload);
  }
}

void ShellApp::send_reply(QPointer<Bridge> to, int id, Reply r) {
  if (!to) return;
  // A result is JSON text already and passes unchanged; an error is plain text and must first
  // become a JSON string.
  if (r) Q_EMIT to->reply(id, true, qs(*r));
  else Q_EMIT to->reply(id, false, qs(json_string(r.error().message)));
}

void ShellApp::run_command(Bridge& from, int id, const QString& name, const QString& args) {
  QPointer<Bridge> to(&from);
  const std::string command = ss(name);
  if (auto allowed = check_command_caller(command, from.caller()); !allowed) {
    send_reply(to, id, std::unexpected(allowed.error()));
    return;
  }
  // If the command is known, its handler answers through the callback, perhaps later. False means
  // that no handler took the call, so it is answered here.
  if (!commands_->dispatch_command(command, ss(args), reply_to(to, id)))
    send_reply(to, id, core::fail("Command {} not found", command));
}

ReplyFn ShellApp::reply_to(QPointer<Bridge> to, int id) {
  // The callback can be called on any thread. The page pointer is tested only in send_reply, on
  // the GUI thread, where pages are also destroyed.
  return [this, to, id](Reply r) {
    if (QThread::currentThread() == thread()) {
      send_reply(to, id, std::move(r));
      return;
    }
    QMetaObject::invokeMethod(this, [this, to, id, r] { send_reply(to, id, r); }, Qt::QueuedConnection);
  };
}

void ShellApp::run_operation(Bridge& from, int id, const QString& key_text, const QString& args_text) {
  QPointer<Bridge> to(&from);
  const std::string key = ss(key_text);
  const Caller caller = from.caller();
  if (auto allowed = check_operation(ctx_.permissions, key, caller); !allowed) {
    send_reply(to, id, std::unexpected(allowed.error()));
    return;
  }
  // Arguments that aren't a JSON object become an empty one, so bodies see missing values and no
  // error. The call lives on this stack, so a body that answers later must copy what it needs.
  OpCall call{*this, to, id, key, QJsonDocument::fromJson(args_text.toUtf8()).object(), ss(args_text),
              caller.window_label, nullptr};
  // The window an operation acts on: the one named by "label", else the caller's.
  const QString label = call.args.value("label").toString(qs(caller.window_label));
  // Hidden windows are found too. Without a match the pointer stays null, which only the window
  // operations treat as an error.
  for (auto& w : windows_)
    if (w && w->label() == label) call.window = w;
  // Every window operation needs its window, whether this launcher has its body or not.
  if (key.starts_with("window|") && !call.window) return call.fail("window not found");
  if (FrameworkOp op = find_framework_op(key)) return op(call);
  // Permitted operations whose bodies this launcher does not have (menus, images, tray and paths
  // for pages, some of the window's and the webview's).
  call.reply(not_implemented());
}

}  // namespace shell
