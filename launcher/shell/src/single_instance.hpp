#pragma once
// One launcher per user and identifier: the first process listens on a local socket; a later one
// hands it its arguments and working folder and ends.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace shell {

// The socket of the identifier: in $XDG_RUNTIME_DIR, else the temporary folder with the user id.
QString single_instance_socket(const std::string& identifier);

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;
  explicit SingleInstance(QString socket) : socket_(std::move(socket)) {}
  ~SingleInstance() override { release(); }

  // True when another launcher took the arguments (this process then ends with code 0). Else this
  // process becomes the first one and later starts reach handler.
  bool hand_over_or_listen(const std::vector<std::string>& args, const std::string& cwd, Handler handler);
  // Stops listening and removes the socket, so that a new launcher can take over.
  void release();

 private:
  bool hand_over(const std::vector<std::string>& args, const std::string& cwd);
  void accept_one();

  QString socket_;
  QLocalServer* server_ = nullptr;
  Handler handler_;
};

}  // namespace shell
