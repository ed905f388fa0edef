// The peer of the start-up benchmark: a bare web view showing one page served from memory through
// a custom scheme, with nothing else around it.
#include <QApplication>
#include <QBuffer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <unistd.h>

namespace {

const char kPage[] = R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>bare</title>
<style>body{margin:0;padding:24px 32px;font-family:"DejaVu Sans",sans-serif;background:#16181d;color:#e6e6e6}</style>
</head><body><h1>Bare page</h1><p>One page served from memory.</p></body></html>)";

class PageHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    // The reply reads the buffer after this method has returned, so the job owns it as its parent
    // and frees it when the job itself is destroyed.
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(kPage));
    buffer->open(QIODevice::ReadOnly);
    job->reply("text/html", buffer);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QWebEngineUrlScheme scheme("bare");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
  // Chromium doesn't run as root with its sandbox on, and the variable must be set before the
  // engine starts.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  // Locals are destroyed in reverse: the view goes first and takes its page along, so the handler
  // and the profile both outlive the page that uses them.
  QWebEngineProfile profile("bare");
  PageHandler handler;
  profile.installUrlSchemeHandler("bare", &handler);
  QWebEngineView view;
  view.setPage(new QWebEnginePage(&profile, &view));
  view.resize(1280, 720);
  view.load(QUrl("bare://localhost/index.html"));
  view.show();
  return QApplication::exec();
}
