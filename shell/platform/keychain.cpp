/*
 * Keeps one secret per profile in the desktop's keyring by way of QtKeychain. Reading, writing and
 * erasing each run one job on the window's thread while the calling thread blocks for its result.
 * Direct questions over the session bus then help to tell a locked keyring from an absent one or
 * from an entry that does not exist.
 */
#include "shell/platform/keychain.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <qt6keychain/keychain.h>

#include "shell/core/product.hpp"
#include "shell/platform/qt.hpp"

namespace shell {
namespace {

constexpr const char* secret_service = "org.freedesktop.secrets";

struct JobResult {
  QKeychain::Error error;
  QString error_text;
  QString secret;
};

// The job type picks the operation, and only a write uses `secret`. The result is copied inside
// the finished signal, because the job deletes itself afterwards.
template <class Job>
JobResult run_job(const QString& secret = {}) {
  return await_window_thread<JobResult>([secret](auto finish) {
    auto* job = new Job{product::identifier};
    job->setKey(QString{"store-key-"} + product::profile_name);
    if constexpr (std::is_same_v<Job, QKeychain::WritePasswordJob>) job->setTextData(secret);
    QObject::connect(job, &QKeychain::Job::finished, [job, finish] {
      JobResult result{job->error(), job->errorString()};
      if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) result.secret = job->textData();
      finish(result);
    });
    job->start();
  });
}

bool secret_service_runs() {
  // The interface is null when there is no session bus.
  const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus != nullptr && bus->isServiceRegistered(secret_service);
}

bool default_keyring_is_locked() {
  if (!secret_service_runs()) return false;
  auto question = QDBusMessage::createMethodCall(secret_service, "/org/freedesktop/secrets/aliases/default",
                                                 "org.freedesktop.DBus.Properties", "Get");
  question << "org.freedesktop.Secret.Collection" << "Locked";
  const QDBusReply<QVariant> locked = QDBusConnection::sessionBus().call(question);
  // A failed or missing reply counts as not locked.
  return locked.isValid() && locked.value().toBool();
}

// Unavailable is left for the case where access was not refused and no Secret Service is on the
// bus. With the service running, every other error is reported as Locked.
std::unexpected<KeychainError> failure(const JobResult& result) {
  const bool refused = result.error == QKeychain::AccessDenied || result.error == QKeychain::AccessDeniedByUser;
  const auto kind = refused || secret_service_runs() ? KeychainError::Kind::Locked : KeychainError::Kind::Unavailable;
  return std::unexpected(KeychainError{kind, result.error_text.toStdString()});
}

}  // namespace

std::expected<std::optional<std::string>, KeychainError> SystemKeychain::read() {
  const JobResult result = run_job<QKeychain::ReadPasswordJob>();
  if (result.error == QKeychain::NoError) return result.secret.toStdString();
  // Only a missing entry goes on to the check below; other errors already say that something
  // failed.
  if (result.error != QKeychain::EntryNotFound) return failure(result);
  // A keyring that stayed locked answers as if it were empty, and the user would be told that the key is lost.
  if (default_keyring_is_locked()) {
    return std::unexpected(KeychainError{KeychainError::Kind::Locked, "the keyring is locked"});
  }
  return std::nullopt;
}

// The secret passes through QString as UTF-8, so bytes that are not valid UTF-8 would not come
// back unchanged from read().
std::expected<void, KeychainError> SystemKeychain::write(std::string_view secret) {
  const JobResult result = run_job<QKeychain::WritePasswordJob>(qt_text(secret));
  if (result.error != QKeychain::NoError) return failure(result);
  return {};
}

void SystemKeychain::erase() { run_job<QKeychain::DeletePasswordJob>(); }

}  // namespace shell
