#pragma once
// The desktop framework's operations that the pages call besides the launcher's commands
// ("window|show", "opener|open_url", "app|version", ...): one function each, found by name. The
// permission check and the window look-up come first (ShellApp::run_operation).
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <string>
#include <string_view>

#include "shell/dispatcher.hpp"

namespace shell {

class Bridge;
class MainWindow;
class ShellApp;

// One call of an operation, as its function sees it.
struct OpCall {
  ShellApp& app;
  QPointer<Bridge> from;  // the calling page's bridge; null once the page is gone
  int id;
  std::string key;
  QJsonObject args;
  std::string args_json;  // as the page sent it
  std::string caller_label;  // the calling page's window
  MainWindow* window;  // the one named by "label", else the caller's; none when neither is open

  void ok(const QJsonValue& value) const;
  void fail(std::string text) const;
  void reply(Reply r) const;
  // A reply callable from any thread, once.
  ReplyFn reply_later() const;
};

using FrameworkOp = void (*)(const OpCall&);

// The operation's function; none for a permitted operation whose body this launcher does not have.
FrameworkOp find_framework_op(std::string_view key);

}  // namespace shell
