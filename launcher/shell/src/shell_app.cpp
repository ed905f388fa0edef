#include "shell_app.hpp"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/file_write.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/file_manager.hpp"
#include "platform/known_folders.hpp"
#include "platform/url_scheme.hpp"
#include "shell/deep_links.hpp"
#include "shell/tervane_info.hpp"
#include "shell/tray_texts.hpp"
#include "shell/updater_ops.hpp"
#include "state/paths.hpp"
#include "update/check.hpp"
#include "update/signature.hpp"

namespace shell {
namespace {

auto gravlin() { return core::log::get("gravlin"); }

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ss(const QString& s) { return s.toStdString(); }

QString json_text(const QJsonValue& v) {
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  // A scalar: wrap it in an array and strip the brackets.
  QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QString global_script_source() {
  QFile channel(":/qtwebchannel/qwebchannel.js");
  QFile bridge(":/tervane/bridge.js");
  if (!channel.open(QIODevice::ReadOnly) || !bridge.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(channel.readAll()) + "\n" + QString::fromUtf8(bridge.readAll());
}

}  // namespace

bool is_own_page_url(const QUrl& url) { return url.scheme() == kPageScheme && url.host() == kPageHost; }

// ---- pages ----

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string key = assets_.resolve(ss(job->requestUrl().path(QUrl::FullyEncoded)));
  const EmbeddedFile* file = assets_.find(key);
  auto bytes = file ? decompress(*file) : core::Result<std::string>(core::fail("no such file"));
  if (!bytes) {
    gravlin()->error("Cannot serve {}: {}", key, bytes.error().message);
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(content_type(key).data(), static_cast<qsizetype>(content_type(key).size())), buffer);
}

LauncherPage::LauncherPage(ShellApp& app, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), app_(app) {}

bool LauncherPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (is_own_page_url(url)) return true;
  if (const auto& foreign = app_.hooks().foreign_origin;
      foreign && ss(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString()) == *foreign)
    return true;
  // Never leave our pages: an address of the opener's kinds goes to the system's browser instead.
  if (is_main_frame && opener_url_allowed(ss(url.toString(QUrl::FullyEncoded)))) {
    gravlin()->debug("Opening {} in the system browser", ss(url.toString(QUrl::FullyEncoded)));
    QDesktopServices::openUrl(url);
  }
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
    deleteLater();
    return false;
  }
};

}  // namespace

QWebEnginePage* LauncherPage::createWindow(WebWindowType) { return new ExternalLinkPage(profile(), this); }

LauncherView::LauncherView(ShellApp& app, QWidget* parent) : QWebEngineView(parent), app_(app) {}

// The engine's own menu offers navigation, saving and the page source, none of which belongs in
// the launcher; what stays is editing in text fields.
void LauncherView::contextMenuEvent(QContextMenuEvent* e) {
  static constexpr QWebEnginePage::WebAction kept[] = {
      QWebEnginePage::Undo,  QWebEnginePage::Redo,  QWebEnginePage::Cut,       QWebEnginePage::Copy,
      QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle, QWebEnginePage::SelectAll,
  };
  QMenu* menu = createStandardContextMenu();
  const auto is_kept = [&](QAction* a) {
    return std::any_of(std::begin(kept), std::end(kept), [&](auto w) { return page()->action(w) == a; });
  };
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && !is_kept(a)) menu->removeAction(a);
  // No separator at either end or twice in a row.
  QAction* previous = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() && (!previous || previous->isSeparator())) menu->removeAction(a);
    else previous = a;
  }
  if (previous && previous->isSeparator()) menu->removeAction(previous);

  std::vector<std::string> items;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) items.push_back(ss(a->text().remove('&')));
  if (app_.hooks().on_context_menu) app_.hooks().on_context_menu(items);
  if (items.empty()) {
    delete menu;
    return;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

bool NoZoomFilter::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::Wheel || !(static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier))
    return false;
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
      r.moveCenter(screen->availableGeometry().center());
      move(r.topLeft());
    }
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new LauncherView(app, this);
  view_->setPage(new LauncherPage(app, profile, view_));
  layout->addWidget(view_);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (app_.on_close_request(*this)) e->accept();
  else e->ignore();
}

// ---- bridge ----

Bridge::Bridge(ShellApp& app, QWebEnginePage* page, QString window_label)
    : QObject(page), app_(app), page_(page), label_(std::move(window_label)) {}

Caller Bridge::caller() const {
  return Caller{page_ && is_own_page_url(page_->url()), ss(label_)};
}

void Bridge::call(int id, const QString& kind, const QString& name, const QString& args) {
  if (kind == "command") app_.run_command(*this, id, name, args);
  else app_.run_operation(*this, id, name, args);
}

// ---- application ----

ShellApp::ShellApp(AppContext& ctx, const TestHooks& hooks, std::vector<std::string> start_args)
    : ctx_(ctx), hooks_(hooks), start_args_(std::move(start_args)) {
  for (int i = 0; i < hooks.running_games; ++i) test_games_.push_back(state::hold_game(facts_));
  start_links_ = links_from_arguments(start_args_, ctx_.deep_link_schemes);

  profile_ = new QWebEngineProfile(qs(ctx_.identifier), this);
  scheme_handler_ = new AssetSchemeHandler(ctx_.assets, this);
  profile_->installUrlSchemeHandler(kPageScheme, scheme_handler_);
  QWebEngineScript script;
  script.setName("tervane-bridge");
  script.setSourceCode(global_script_source());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  profile_->scripts()->insert(script);
  // The pages are laid out for one size: Ctrl with the wheel doesn't zoom them.
  qApp->installEventFilter(new NoZoomFilter(this));

  QIcon icon;
  icon.addFile(":/tervane/icons/tervane-256.png");
  icon.addFile(":/tervane/icons/tervane-32.png");
  if (icon.isNull() || icon.availableSizes().isEmpty())
    gravlin()->warn("failed to load the default window icon from the application icon resource: {}",
                    "the icon images are missing");
  else QApplication::setWindowIcon(icon);
}

ShellApp::~ShellApp() {
  stop_runtime();
  // Pages go before their profile.
  for (auto& w : windows_) delete w.data();
  windows_.clear();
  delete tray_;
  delete tray_menu_;
}

void ShellApp::stop_runtime() {
  if (runtime_stopped_) return;
  runtime_stopped_ = true;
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
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  register_bridge(bridge);
  QUrl url;
  url.setScheme(kPageScheme);
  url.setHost(kPageHost);
  url.setPath("/" + qs(ctx_.main_window.page));
  w->view()->load(url);
  if (ctx_.main_window.visible) w->show();
}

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
      auto px = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
      const QRect all = screen->geometry(), work = screen->availableGeometry();
      g = launch::MonitorGeometry{px(all.x()),  px(all.y()),  px(all.width()),  px(all.height()),
                                  px(work.x()), px(work.y()), px(work.width()), px(work.height())};
    }
    std::lock_guard lock(monitor_m_);
    monitor_ = g;
  };
  auto watch = [this, read](QScreen* screen) {
    if (!screen) return;
    connect(screen, &QScreen::geometryChanged, this, read);
    connect(screen, &QScreen::availableGeometryChanged, this, read);
  };
  read();
  watch(QGuiApplication::primaryScreen());
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, [read, watch](QScreen* screen) {
    watch(screen);
    read();
  });
}

void ShellApp::setup() {
  // 1. The URL schemes, unless switched off.
  auto no_registration = platform::process_env("ZRL_NO_REGISTRATION");
  if (platform::registration_enabled(no_registration)) {
    auto folders = platform::known_folders();
    auto exe = platform::executable_path();
    core::Status registered = !folders ? core::Status(std::unexpected(folders.error()))
                              : !exe   ? core::Status(std::unexpected(exe.error()))
                                       : platform::register_url_schemes(
                                           {ctx_.package_name + ".desktop", ctx_.product_name, *exe, ctx_.deep_link_schemes},
                                           *folders);
    if (!registered)
      gravlin()->warn("Failed to register deep links: {}. Protocol activation may not work.", registered.error().message);
  }
  // 2. The title bar stays the system's.
  (void)should_use_custom_titlebar();
  // 3-4. The paths record and the banner.
  state::init_app_statics(state::AppInfo{ctx_.product_name, ctx_.identifier, ctx_.version});
  gravlin()->info("{} v{} (based on Halvest Launcher)", ctx_.product_name, state::app_statics().version);
  // 5-7. The tray in the saved language.
  create_tray(state::load_language(state::app_statics()));
  // 8. The launcher state with its defaults; the saved files come with the first reload_state.
  auto initial = state::startup_state(state::app_statics());
  initial.running_games = facts_;
  state_ = std::make_unique<state::SharedState>(std::move(initial));
  track_primary_monitor();
  // 9. Links the process was started with.
  if (!start_links_.empty()) handle_activation_urls(*this, start_links_);
  // 10. Later links come from second starts (on_second_instance).
  if (hooks_.on_setup) hooks_.on_setup(*this);
}

void ShellApp::create_tray(const std::string& language) {
  const TrayTexts texts = tray_texts(language);
  // The menu's own direction is not enough: a popup menu is laid out in the application's. The
  // launcher's other widgets (the file picker) follow the saved language the same way.
  QGuiApplication::setLayoutDirection(texts.right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    gravlin()->warn("Failed to create the tray icon: {}", "no system tray is available");
    return;
  }
  tray_menu_ = new QMenu();
  tray_menu_->setLayoutDirection(texts.right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
  auto* show = tray_menu_->addAction(qs(texts.show));
  show->setObjectName("show");
  auto* quit = tray_menu_->addAction(qs(texts.quit));
  quit->setObjectName("quit");
  connect(show, &QAction::triggered, this, [this] { show_all_windows(); });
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
  if (!links.empty()) on_open_url(*this, links);
  show_all_windows();
  facts_->set_windows_hidden(false);
}

bool ShellApp::on_close_request(MainWindow&) {
  const auto n = facts_->running_games();
  if (n > 0) {
    gravlin()->debug("{} running games detected, preventing close and hiding instead.", n);
    hide_all_windows();
    facts_->set_windows_hidden(true);
    return false;
  }
  // The last window closed: that is an exit request of its own.
  QTimer::singleShot(0, this, [this] {
    for (auto& w : windows_)
      if (w && w->isVisible()) return;
    request_exit(0);
  });
  return true;
}

void ShellApp::request_exit(int code) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, code] { request_exit(code); }, Qt::QueuedConnection);
    return;
  }
  if (exit_refused()) return;
  QCoreApplication::exit(code);
}

bool ShellApp::exit_refused() {
  const auto n = facts_->running_games();
  if (n == 0) return false;
  gravlin()->debug("{} running games detected, preventing exit.", n);
  facts_->set_windows_hidden(true);
  return true;
}

void ShellApp::request_restart() {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this] { request_restart(); }, Qt::QueuedConnection);
    return;
  }
  if (exit_refused()) return;
  restart_ = true;
  QCoreApplication::exit(0);
}

void ShellApp::show_all_windows() {
  for (auto& w : windows_) {
    if (!w) continue;
    w->show();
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
    QMetaObject::invokeMethod(this, [&] { opened = QDesktopServices::openUrl(url); }, Qt::BlockingQueuedConnection);
  }
  if (!opened) return core::fail("Failed to open {}", core::path_to_text(path));
  return {};
}

core::Status ShellApp::reveal_item(const std::filesystem::path& path) { return platform::reveal_in_file_manager(path); }

update::ResourceTable& ShellApp::window_resources(std::string_view label) {
  std::lock_guard lock(resources_m_);
  auto it = resources_.find(label);
  if (it == resources_.end()) it = resources_.emplace(std::string(label), std::make_unique<update::ResourceTable>()).first;
  return *it->second;
}

core::Status ShellApp::emit(std::string_view event, std::string payload_json) {
  if (!QMetaObject::invokeMethod(
          this, [this, e = qs(event), p = qs(payload_json)] { broadcast(e, p); }, Qt::QueuedConnection))
    return core::fail("the application is not running");
  return {};
}

void ShellApp::broadcast(const QString& event, const QString& payload) {
  for (auto& b : bridges_) {
    if (!b) continue;
    if (!check_command_caller("event", b->caller())) continue;
    Q_EMIT b->event(event, payload);
  }
}

void ShellApp::send_reply(QPointer<Bridge> to, int id, Reply r) {
  if (!to) return;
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
  if (!dispatch_command(*this, command, ss(args), reply_to(to, id)))
    send_reply(to, id, core::fail("Command {} not found", command));
}

ReplyFn ShellApp::reply_to(QPointer<Bridge> to, int id) {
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
  if (auto allowed = check_operation(ctx_.permissions, key, from.caller()); !allowed) {
    send_reply(to, id, std::unexpected(allowed.error()));
    return;
  }
  const QJsonObject args = QJsonDocument::fromJson(args_text.toUtf8()).object();
  auto ok = [&](const QJsonValue& v) { send_reply(to, id, ss(json_text(v))); };
  auto fail = [&](std::string text) { send_reply(to, id, core::fail(std::move(text))); };

  // The window an operation acts on: the one named by "label", else the caller's.
  MainWindow* window = nullptr;
  const QString label = args.value("label").toString(qs(from.caller().window_label));
  for (auto& w : windows_)
    if (w && w->label() == label) window = w;

  if (key == "app|name") return ok(qs(ctx_.product_name));
  if (key == "app|version") return ok(qs(ctx_.version));
  if (key == "app|identifier") return ok(qs(ctx_.identifier));
  if (key == "app|framework_version") return ok(QString::fromLatin1(qVersion()));
  if (key == "app|bundle_type") return ok(QJsonValue::Null);
  if (key == "app|supports_multiple_windows") return ok(true);
  // Listeners are kept by the page's global script; the grant is what is checked here.
  if (key == "event|listen" || key == "event|unlisten" || key == "app|register_listener" ||
      key == "app|remove_listener")
    return ok(QJsonValue::Null);
  if (key == "event|emit" || key == "event|emit_to") {
    if (key == "event|emit_to" && args.value("target").toString() != "main") return ok(QJsonValue::Null);
    broadcast(args.value("event").toString(), json_text(args.value("payload")));
    return ok(QJsonValue::Null);
  }
  if (key.starts_with("window|")) {
    if (!window) return fail("window not found");
    const std::string op = key.substr(std::string_view("window|").size());
    auto done = [&](auto&& action) {
      action();
      ok(QJsonValue::Null);
    };
    if (op == "show") return done([&] { window->show(); });
    if (op == "hide") return done([&] { window->hide(); });
    if (op == "set_focus") return done([&] { window->raise(), window->activateWindow(); });
    // A close from the page is judged like the user's (the run-event rule).
    if (op == "close") return done([&] { QTimer::singleShot(0, window, [window] { window->close(); }); });
    if (op == "minimize") return done([&] { window->showMinimized(); });
    if (op == "maximize") return done([&] { window->showMaximized(); });
    if (op == "unmaximize") return done([&] { window->showNormal(); });
    // Moves the window with the pointer, by the window manager, as its own title bar would.
    if (op == "start_dragging") {
      QWindow* handle = window->windowHandle();
      if (!handle || !handle->startSystemMove()) return fail("the window can't be moved now");
      return ok(QJsonValue::Null);
    }
    if (op == "internal_toggle_maximize")
      return done([&] { window->isMaximized() ? window->showNormal() : window->showMaximized(); });
    if (op == "is_visible") return ok(window->isVisible());
    if (op == "is_maximized") return ok(window->isMaximized());
    if (op == "is_minimized") return ok(window->isMinimized());
    if (op == "is_focused") return ok(window->isActiveWindow());
    if (op == "title") return ok(window->windowTitle());
    if (op == "scale_factor") return ok(window->devicePixelRatioF());
    if (op == "inner_size") {
      const qreal f = window->devicePixelRatioF();
      return ok(QJsonObject{{"width", qRound(window->width() * f)}, {"height", qRound(window->height() * f)}});
    }
    return send_reply(to, id, not_implemented());
  }
  if (key == "log|log") {
    auto log = core::log::get("webview");
    const std::string level = ss(args.value("level").toString()), message = ss(args.value("message").toString());
    if (level == "error") log->error("{}", message);
    else if (level == "warn") log->warn("{}", message);
    else if (level == "debug") log->debug("{}", message);
    else if (level == "trace") log->trace("{}", message);
    else log->info("{}", message);
    return ok(QJsonValue::Null);
  }
  if (key == "opener|open_url") {
    const QString url = args.value("url").toString();
    if (!opener_url_allowed(ss(url))) return fail("Not allowed to open url " + ss(url));
    if (!QDesktopServices::openUrl(QUrl(url))) return fail("Failed to open " + ss(url));
    return ok(QJsonValue::Null);
  }
  if (key == "opener|open_path" || key == "opener|reveal_item_in_dir") {
    std::filesystem::path p = ss(args.value("path").toString());
    if (p.empty()) return fail("no path given");
    if (key == "opener|reveal_item_in_dir") {
      // The file manager's answer may take seconds: asked off the GUI thread, answered on it.
      boost::asio::co_spawn(
          runtime_.executor(),
          [this, p]() -> core::Task<Reply> {
            auto shown = co_await core::on_blocking([this, &p] {
              return platform::reveal_item_in_dir(p, [this](const std::filesystem::path& folder) { return open_path(folder); });
            });
            if (!shown) co_return std::unexpected(shown.error());
            co_return std::string("null");
          },
          [reply = reply_to(to, id)](std::exception_ptr e, Reply r) mutable {
            if (e) r = core::fail(std::string("Failed to reveal the item"));
            reply(std::move(r));
          });
      return;
    }
    if (auto opened = open_path(p); !opened) return fail(opened.error().message);
    return ok(QJsonValue::Null);
  }
  if (key == "dialog|open") {
    auto* dialog = new QFileDialog(window, args.value("title").toString(), args.value("defaultPath").toString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool directory = args.value("directory").toBool(), multiple = args.value("multiple").toBool();
    dialog->setFileMode(directory ? QFileDialog::Directory : multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QStringList filters;
    for (const auto& f : args.value("filters").toArray()) {
      QStringList patterns;
      for (const auto& ext : f.toObject().value("extensions").toArray()) patterns << "*." + ext.toString();
      filters << f.toObject().value("name").toString() + " (" + patterns.join(' ') + ")";
    }
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    connect(dialog, &QFileDialog::filesSelected, this, [this, to, id, multiple](const QStringList& files) {
      QJsonArray list;
      for (const auto& f : files) list.append(f);
      send_reply(to, id, ss(json_text(multiple ? QJsonValue(list) : list.isEmpty() ? QJsonValue() : list.first())));
    });
    connect(dialog, &QFileDialog::rejected, this, [this, to, id] { send_reply(to, id, std::string("null")); });
    dialog->open();
    return;
  }
  if (key == "deep-link|get_current") {
    if (start_links_.empty()) return ok(QJsonValue::Null);
    QJsonArray list;
    for (const auto& l : start_links_) list.append(qs(l));
    return ok(list);
  }
  if (is_updater_operation(key)) {
    UpdaterOps ops;
    ops.table = &window_resources(from.caller().window_label);
    ops.public_key = update::built_in_public_key();
    ops.installer_package = update::built_as_installer_package();
    // Progress goes to the calling page only.
    ops.emit = [this, to](std::string event, std::string payload) {
      QMetaObject::invokeMethod(
          this, [to, e = qs(event), p = qs(payload)] { if (to) Q_EMIT to->event(e, p); }, Qt::QueuedConnection);
    };
    return run_updater_operation(executor(), key, ss(args_text), std::move(ops), reply_to(to, id));
  }
  // Permitted operations whose bodies this launcher does not have (menus, images, tray and paths
  // for pages).
  send_reply(to, id, not_implemented());
}

}  // namespace shell
