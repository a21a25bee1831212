/*
 * Signal handlers may do very little, so this one only writes to an eventfd, and a notifier in the
 * event loop calls the real handler from there.
 */
#include "shell/platform/signals.hpp"

#include <QSocketNotifier>
#include <csignal>

#include <sys/eventfd.h>

namespace shell {

void on_termination_signal(QObject& owner, std::function<void()> handler) {
  static const int raised = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto* notifier = new QSocketNotifier{raised, QSocketNotifier::Read, &owner};
  QObject::connect(notifier, &QSocketNotifier::activated, [handler = std::move(handler)] {
    eventfd_t count = 0;
    // Reading resets the counter, so signals that pile up cause one call.
    if (eventfd_read(raised, &count) == 0) handler();
  });
  for (const int signal : {SIGTERM, SIGINT}) std::signal(signal, [](int) { eventfd_write(raised, 1); });
}

}  // namespace shell
