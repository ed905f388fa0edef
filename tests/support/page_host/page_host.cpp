// A bare Qt WebEngine window for page tests: the launcher's own web engine, without the launcher.
// The test drives it over the engine's DevTools endpoint (QTWEBENGINE_REMOTE_DEBUGGING) and loads
// whatever page it likes; nothing here knows the launcher's pages or its bridge.
//
//   tervane_page_host [--size WxH] [URL]
//
// Standard input takes one command a line; each is answered on standard output with one line:
//   size W H   resize the page area to W x H pixels; answers "size W H" once the view has that size
//   quit       end the program
// The window starts at 1280 x 720 (the launcher's) showing URL, or an empty page.
#include <QApplication>
#include <QResizeEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The view answers a size command once its own size has arrived (a window manager may take a
// moment, or refuse).
class HostView : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;
  QSize wanted;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWebEngineView::resizeEvent(e);
    if (wanted.isValid() && e->size() == wanted) {
      wanted = QSize();
      answer("size " + std::to_string(e->size().width()) + " " + std::to_string(e->size().height()));
    }
  }
};

bool parse_size(const std::string& text, int& w, int& h) {
  return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1280, height = 720;
  std::string url = "about:blank";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      if (!parse_size(argv[++i], width, height)) {
        std::fprintf(stderr, "bad size: %s\n", argv[i]);
        return 2;
      }
    } else {
      url = a;
    }
  }
  // As the launcher: the engine refuses to run as root with its sandbox; only then is it off.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Nothing but loopback is ever looked up.
  std::vector<char*> qt_argv{argv[0]};
  std::string resolver = "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1";
  qt_argv.push_back(resolver.data());
  int qt_argc = static_cast<int>(qt_argv.size());
  qt_argv.push_back(nullptr);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(qt_argc, qt_argv.data());

  // An off-the-record profile: no cache or storage outlives the run.
  auto* profile = new QWebEngineProfile(&app);
  auto* page = new QWebEnginePage(profile, &app);
  HostView view;
  view.setPage(page);
  view.resize(width, height);
  view.show();
  page->load(QUrl(QString::fromStdString(url)));

  // Read straight from the descriptor: a buffered stream could hold a second line back from the
  // notifier.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  const auto run_command = [&](const std::string& line) {
    int w = 0, h = 0;
    if (line == "quit") {
      QApplication::quit();
    } else if (std::sscanf(line.c_str(), "size %d %d", &w, &h) == 2 && w > 0 && h > 0) {
      if (view.size() == QSize(w, h)) {
        answer("size " + std::to_string(w) + " " + std::to_string(h));
      } else {
        view.wanted = QSize(w, h);
        view.resize(w, h);
      }
    } else {
      answer("error unknown command: " + line);
    }
  };
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[512];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      // The test has gone: so does the window.
      input.setEnabled(false);
      QApplication::quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      run_command(line);
    }
  });
  const int code = QApplication::exec();
  view.setPage(nullptr);
  delete page;
  return code;
}
