#pragma once

#include <functional>

class QObject;

namespace shell {

/// Turns SIGTERM and SIGINT into calls of `handler` on the window's thread, for as long as `owner` lives.
void on_termination_signal(QObject& owner, std::function<void()> handler);

}  // namespace shell
