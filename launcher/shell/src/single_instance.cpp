/*
 * Lets one process own a local socket and later ones pass their start arguments to it. A start
 * first tries to connect as a client; only when nobody answers does it listen itself. The
 * listening side reads each message, acknowledges it and calls the stored handler. Both sides must
 * agree on the message layout: magic, argument list, working folder.
 */
#include "single_instance.hpp"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QStringList>

#include <unistd.h>

#include "core/log.hpp"

namespace shell {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

constexpr quint32 kMagic = 0x54524c31;  // "TRL1"
constexpr int kConnectMs = 1000;
// Bounds the write and the wait for the answer separately, so a hand-over to a silent launcher can
// block for up to 1000 + 5000 + 5000 ms.
constexpr int kAckMs = 5000;

}  // namespace

// The temporary folder can be shared between users, so the user id keeps their sockets apart
// there. For identifier "app" and user 1000 the result is /run/user/1000/app.sock when the
// variable is /run/user/1000, else for example /tmp/app-1000.sock.
QString single_instance_socket(const std::string& identifier) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
    return runtime + "/" + QString::fromStdString(identifier) + ".sock";
  return QDir::tempPath() + "/" + QString::fromStdString(identifier) + "-" + QString::number(getuid()) + ".sock";
}

bool SingleInstance::hand_over(const std::vector<std::string>& args, const std::string& cwd) {
  QLocalSocket socket;
  socket.connectToServer(socket_);
  if (!socket.waitForConnected(kConnectMs)) return false;
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  QByteArray message;
  QDataStream out(&message, QIODevice::WriteOnly);
  out << kMagic << list << QString::fromStdString(cwd);
  socket.write(message);
  socket.waitForBytesWritten(kAckMs);
  // The first launcher answers once it has taken the arguments.
  socket.waitForReadyRead(kAckMs);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::hand_over_or_listen(const std::vector<std::string>& args, const std::string& cwd, Handler handler) {
  handler_ = std::move(handler);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (hand_over(args, cwd)) return true;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (server_->listen(socket_)) {
      connect(server_, &QLocalServer::newConnection, this, [this] { accept_one(); });
      return false;
    }
    // Read before the server is deleted, since the error lives in it.
    const bool in_use = server_->serverError() == QAbstractSocket::AddressInUseError;
    delete server_;
    server_ = nullptr;
    // Nobody answered on an existing socket: a launcher that ended without cleaning up left it.
    if (in_use && !hand_over(args, cwd)) QLocalServer::removeServer(socket_);
    else if (!in_use) break;
  }
  kGravlinLog->warn("Cannot listen for later starts on {}", socket_.toStdString());
  return false;
}

void SingleInstance::accept_one() {
  while (QLocalSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      QDataStream in(socket);
      in.startTransaction();
      quint32 magic = 0;
      QStringList list;
      QString cwd;
      in >> magic >> list >> cwd;
      // A message may arrive in pieces: a failed commit rewinds the stream, and the next readyRead
      // parses again from the magic.
      if (!in.commitTransaction()) return;  // wait for the rest
      socket->write("\x01", 1);
      socket->flush();
      socket->disconnectFromServer();
      if (magic != kMagic) return;
      std::vector<std::string> args;
      for (const auto& a : list) args.push_back(a.toStdString());
      if (handler_) handler_(std::move(args), cwd.toStdString());
    });
  }
}

void SingleInstance::release() {
  // Makes a second call harmless, as when the destructor runs after an explicit release.
  if (!server_) return;
  server_->close();
  delete server_;
  server_ = nullptr;
}

}  // namespace shell
