/*
 * A lock file decides which copy is the first, and a local socket beside it carries links from
 * later copies to that one. claim() comes first and either takes the lock and listens, or passes
 * its link on; on_second_instance() then receives what later copies send.
 */
#include "shell/platform/single_instance.hpp"

#include <QLocalSocket>
#include <QStandardPaths>

#include "shell/core/product.hpp"

namespace shell {
namespace {

constexpr int patience_ms = 100;
constexpr int max_tries = 50;
constexpr qint64 max_message_size = 8192;

}  // namespace

SingleInstance::SingleInstance()
    : path_(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/" + product::identifier),
      lock_(path_ + ".lock") {
  // Keeps a lock from going stale by age, as it is held for as long as the program runs.
  lock_.setStaleLockTime(0);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
}

bool SingleInstance::claim(const std::string& link) {
  // The holder of the lock may not be listening yet, or be on its way out.
  for (int tries = 0; tries < max_tries; ++tries) {
    if (lock_.tryLock(tries == 0 ? 0 : patience_ms)) {
      // A crashed copy can leave its socket file behind, which would make listen() fail. Holding
      // the lock shows that no running holder still needs it.
      QLocalServer::removeServer(path_);
      server_.listen(path_);
      return true;
    }
    if (hand_over(link)) return false;
  }
  // Nobody answers. The lock on the profile still keeps two engines apart.
  return true;
}

bool SingleInstance::hand_over(const std::string& link) const {
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(patience_ms)) return false;
  socket.write(QByteArray::fromStdString(link));
  socket.flush();
  return true;
}

void SingleInstance::on_second_instance(std::function<void(std::string)> handler) {
  QObject::connect(&server_, &QLocalServer::newConnection, [this, handler = std::move(handler)] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      socket->setReadBufferSize(max_message_size);
      // The sender closes its socket after writing, and that close marks the end of the message.
      // An empty link therefore arrives too, as an empty string.
      QObject::connect(socket, &QLocalSocket::readChannelFinished, [socket, handler] {
        handler(socket->readAll().toStdString());
        socket->deleteLater();
      });
    }
  });
}

void SingleInstance::stop_taking_links() { server_.close(); }

}  // namespace shell
