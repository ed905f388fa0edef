/*
 * Supplies the bodies of operations that pages call by a "scope|name" key, and the look-up that
 * finds them. ShellApp::run_operation gets a function pointer from find_framework_op and calls it
 * with an OpCall, which holds the arguments, the target window and the way back to the page. Most
 * bodies answer before they return; the file picker, the reveal and the updater operations return
 * first and answer later. Answers travel as JSON text through ShellApp::send_reply. Window bodies
 * use c.window without a test, so the window must have been found beforehand.
 */
#include "framework_ops.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "platform/file_manager.hpp"
#include "shell/updater_ops.hpp"
#include "shell_app.hpp"
#include "update/check.hpp"
#include "update/signature.hpp"

namespace shell {
namespace {

constinit core::log::Target kWebviewLog{"webview"};

using core::Task;

// A QJsonDocument holds an object or an array at its top, so other values need the detour below.
QString json_text(const QJsonValue& v) {
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  // A scalar: wrap it in an array and strip the brackets.
  QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  // For the number 42 the text is "[42]", 4 bytes long, and mid(1, 2) leaves "42"; a string keeps
  // its quotes and escapes.
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// Also stands in the table as a whole body, for operations that have nothing to do on this side
// but whose caller still waits for an answer.
void answer_null(const OpCall& c) { c.ok(QJsonValue::Null); }

// ---- the application ----

void app_name(const OpCall& c) { c.ok(qs(c.app.context().product_name)); }
void app_version(const OpCall& c) { c.ok(qs(c.app.context().version)); }
void app_identifier(const OpCall& c) { c.ok(qs(c.app.context().identifier)); }
void app_framework_version(const OpCall& c) { c.ok(QString::fromLatin1(qVersion())); }
void app_supports_multiple_windows(const OpCall& c) { c.ok(true); }

// ---- events: listeners are kept by the page's global script; the grant is what is checked here ----

void event_emit(const OpCall& c) {
  // The broadcast reaches the live pages that pass the caller check, the sender among them. The
  // payload is turned back into JSON text because the event signal carries text.
  c.app.broadcast(c.args.value("event").toString(), json_text(c.args.value("payload")));
  answer_null(c);
}

void event_emit_to(const OpCall& c) {
  // Another target, or one that isn't a string, is answered with null like a success, and nothing
  // is emitted.
  if (c.args.value("target").toString() != "main") return answer_null(c);
  event_emit(c);
}

// ---- the window the call acts on (run_operation found it) ----

// Does `action` to the window, then answers null.
template <class Action>
void act(const OpCall& c, Action action) {
  action(*c.window);
  answer_null(c);
}

void window_show(const OpCall& c) { act(c, [](MainWindow& w) { w.show(); }); }
void window_hide(const OpCall& c) { act(c, [](MainWindow& w) { w.hide(); }); }
void window_set_focus(const OpCall& c) { act(c, [](MainWindow& w) { w.raise(), w.activateWindow(); }); }
// A close from the page is judged like the user's (the run-event rule).
void window_close(const OpCall& c) {
  // Closing waits for the next turn of the event loop, so the answer goes out before closeEvent
  // decides. Null therefore means that the close was asked for; with games running the window is
  // hidden instead. With &w as context, the timer does nothing if the window is destroyed first.
  act(c, [](MainWindow& w) { QTimer::singleShot(0, &w, [window = &w] { window->close(); }); });
}
void window_minimize(const OpCall& c) { act(c, [](MainWindow& w) { w.showMinimized(); }); }
void window_maximize(const OpCall& c) { act(c, [](MainWindow& w) { w.showMaximized(); }); }
void window_unmaximize(const OpCall& c) { act(c, [](MainWindow& w) { w.showNormal(); }); }
void window_internal_toggle_maximize(const OpCall& c) {
  act(c, [](MainWindow& w) { w.isMaximized() ? w.showNormal() : w.showMaximized(); });
}

// Moves the window with the pointer, by the window manager, as its own title bar would.
void window_start_dragging(const OpCall& c) {
  QWindow* handle = c.window->windowHandle();
  // There is no handle before the native window exists, and startSystemMove returns false where
  // the platform can't do it.
  if (!handle || !handle->startSystemMove()) return c.fail("the window can't be moved now");
  answer_null(c);
}

void window_is_visible(const OpCall& c) { c.ok(c.window->isVisible()); }
void window_is_maximized(const OpCall& c) { c.ok(c.window->isMaximized()); }
void window_is_minimized(const OpCall& c) { c.ok(c.window->isMinimized()); }
void window_is_focused(const OpCall& c) { c.ok(c.window->isActiveWindow()); }
void window_title(const OpCall& c) { c.ok(c.window->windowTitle()); }
void window_scale_factor(const OpCall& c) { c.ok(c.window->devicePixelRatioF()); }

void window_inner_size(const OpCall& c) {
  // Qt gives widget sizes in device-independent pixels while the page gets physical ones: a width
  // of 1280 at a ratio of 1.25 is answered as 1600.
  const qreal f = c.window->devicePixelRatioF();
  c.ok(QJsonObject{{"width", qRound(c.window->width() * f)}, {"height", qRound(c.window->height() * f)}});
}

// ---- the page's log ----

void log_log(const OpCall& c) {
  const std::string level = ss(c.args.value("level").toString()), message = ss(c.args.value("message").toString());
  // The page's text is passed as an argument and not as the format, so braces in it are printed as
  // they are. A missing or unknown level is logged as info.
  if (level == "error") kWebviewLog->error("{}", message);
  else if (level == "warn") kWebviewLog->warn("{}", message);
  else if (level == "debug") kWebviewLog->debug("{}", message);
  else if (level == "trace") kWebviewLog->trace("{}", message);
  else kWebviewLog->info("{}", message);
  answer_null(c);
}

// ---- the opener ----

void opener_open_url(const OpCall& c) {
  const QString url = c.args.value("url").toString();
  // The kind of address is checked before the desktop sees it; the page gets a different error for
  // a refused address than for a failed opening.
  if (!opener_url_allowed(ss(url))) return c.fail("Not allowed to open url " + ss(url));
  if (!QDesktopServices::openUrl(QUrl(url))) return c.fail("Failed to open " + ss(url));
  answer_null(c);
}

void opener_open_path(const OpCall& c) {
  const std::filesystem::path p = ss(c.args.value("path").toString());
  if (p.empty()) return c.fail("no path given");
  if (auto opened = c.app.open_path(p); !opened) return c.fail(opened.error().message);
  answer_null(c);
}

Task<Reply> reveal(ShellApp& app, std::filesystem::path p) {
  // The path is a by-value parameter, so it lives in the coroutine's frame and the reference to it
  // holds across the wait. The folder callback may run off the GUI thread, because open_path moves
  // to that thread by itself.
  auto shown = co_await core::on_blocking([&app, &p] {
    return platform::reveal_item_in_dir(p, [&app](const std::filesystem::path& folder) { return app.open_path(folder); });
  });
  if (!shown) co_return std::unexpected(shown.error());
  co_return std::string("null");
}

// The file manager's answer may take seconds: asked off the GUI thread, answered on it.
void opener_reveal_item_in_dir(const OpCall& c) {
  std::filesystem::path p = ss(c.args.value("path").toString());
  if (p.empty()) return c.fail("no path given");
  // Spawning into operation_tasks lets stop_runtime cancel the task and wait for it. An exception
  // becomes a fixed message, so the page is answered in that case too.
  c.app.operation_tasks().spawn(reply_when_done(reveal(c.app, std::move(p)), c.reply_later(), [](std::exception_ptr) -> Reply {
    return core::fail(std::string("Failed to reveal the item"));
  }));
}

// ---- the file picker ----

void dialog_open(const OpCall& c) {
  auto* dialog = new QFileDialog(c.window, c.args.value("title").toString(), c.args.value("defaultPath").toString());
  // The dialog frees itself on closing; nothing here keeps a pointer to it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const bool directory = c.args.value("directory").toBool(), multiple = c.args.value("multiple").toBool();
  // "directory" wins over "multiple". With both set one folder can be picked, yet the answer is
  // still a list, since its form follows "multiple" alone.
  dialog->setFileMode(directory ? QFileDialog::Directory : multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  QStringList filters;
  for (const auto& f : c.args.value("filters").toArray()) {
    QStringList patterns;
    // A filter named "Archives" with the extensions zip and 7z becomes "Archives (*.zip *.7z)",
    // the form setNameFilters expects.
    for (const auto& ext : f.toObject().value("extensions").toArray()) patterns << "*." + ext.toString();
    filters << f.toObject().value("name").toString() + " (" + patterns.join(' ') + ")";
  }
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  ShellApp* app = &c.app;
  // The OpCall is gone by the time the user chooses, so the handlers copy what the answer needs.
  // If the page has gone meanwhile, send_reply drops the answer.
  QObject::connect(dialog, &QFileDialog::filesSelected, app, [app, to = c.from, id = c.id, multiple](const QStringList& files) {
    QJsonArray list;
    for (const auto& f : files) list.append(f);
    app->send_reply(to, id, ss(json_text(multiple ? QJsonValue(list) : list.isEmpty() ? QJsonValue() : list.first())));
  });
  // Cancelling must answer as well, or the page would wait forever.
  QObject::connect(dialog, &QFileDialog::rejected, app,
                   [app, to = c.from, id = c.id] { app->send_reply(to, id, std::string("null")); });
  // open() returns at once, so the event loop goes on serving pages while the dialog is up.
  dialog->open();
}

// ---- links the process was started with ----

void deep_link_get_current(const OpCall& c) {
  // Without links the answer is null and not an empty list.
  if (c.app.start_links().empty()) return answer_null(c);
  QJsonArray list;
  for (const auto& l : c.app.start_links()) list.append(qs(l));
  c.ok(list);
}

// ---- the updater, for the update its window's check registered ----

void updater_operation(const OpCall& c) {
  UpdaterOps ops;
  // The table belongs to the calling window. A "label" argument changes c.window but not this
  // choice.
  ops.table = &c.app.window_resources(c.caller_label);
  ops.public_key = update::built_in_public_key();
  ops.installer_package = update::built_as_installer_package();
  // Progress goes to the calling page only.
  ops.emit = [app = &c.app, to = c.from](std::string event, std::string payload) {
    // Progress may come from another thread, so it is queued to the application's thread, and the
    // page pointer is tested there, just before use.
    QMetaObject::invokeMethod(
        app, [to, e = qs(event), p = qs(payload)] { if (to) Q_EMIT to->event(e, p); }, Qt::QueuedConnection);
  };
  c.app.updater().run_updater_operation(c.key, c.args_json, std::move(ops), c.reply_later());
}

struct Op {
  std::string_view key;
  FrameworkOp run;
};

// The keys must be spelled as in the permission table, which is consulted first. Three keys share
// updater_operation, which passes c.key on to tell them apart.
const std::vector<Op>& table() {
  static const std::vector<Op> t = {
      {"app|name", app_name},
      {"app|version", app_version},
      {"app|identifier", app_identifier},
      {"app|framework_version", app_framework_version},
      {"app|bundle_type", answer_null},
      {"app|supports_multiple_windows", app_supports_multiple_windows},
      {"app|register_listener", answer_null},
      {"app|remove_listener", answer_null},
      {"event|listen", answer_null},
      {"event|unlisten", answer_null},
      {"event|emit", event_emit},
      {"event|emit_to", event_emit_to},
      {"window|show", window_show},
      {"window|hide", window_hide},
      {"window|set_focus", window_set_focus},
      {"window|close", window_close},
      {"window|minimize", window_minimize},
      {"window|maximize", window_maximize},
      {"window|unmaximize", window_unmaximize},
      {"window|start_dragging", window_start_dragging},
      {"window|internal_toggle_maximize", window_internal_toggle_maximize},
      {"window|is_visible", window_is_visible},
      {"window|is_maximized", window_is_maximized},
      {"window|is_minimized", window_is_minimized},
      {"window|is_focused", window_is_focused},
      {"window|title", window_title},
      {"window|scale_factor", window_scale_factor},
      {"window|inner_size", window_inner_size},
      {"log|log", log_log},
      {"opener|open_url", opener_open_url},
      {"opener|open_path", opener_open_path},
      {"opener|reveal_item_in_dir", opener_reveal_item_in_dir},
      {"dialog|open", dialog_open},
      {"deep-link|get_current", deep_link_get_current},
      {"updater|download", updater_operation},
      {"updater|download_and_install", updater_operation},
      {"resources|close", updater_operation},
  };
  return t;
}

}  // namespace

void OpCall::ok(const QJsonValue& value) const { reply(ss(json_text(value))); }
void OpCall::fail(std::string text) const { reply(core::fail(std::move(text))); }
void OpCall::reply(Reply r) const { app.send_reply(from, id, std::move(r)); }
ReplyFn OpCall::reply_later() const { return app.reply_to(from, id); }

FrameworkOp find_framework_op(std::string_view key) {
  for (const auto& op : table())
    if (op.key == key) return op.run;
  // A null result makes run_operation answer that the operation is not implemented.
  return nullptr;
}

}  // namespace shell
