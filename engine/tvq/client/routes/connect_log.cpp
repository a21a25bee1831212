#include "tvq/client/routes/connect_log.hpp"

namespace tvq {

void ConnectLog::restart(Instant now) {
  started_ = now;
  stages_.clear();
}

void ConnectLog::report_progress(Instant now, std::string_view stage) {
  // Outside an attempt that the user started there is nothing to time, and no stage to show.
  if (started_) report_elapsed(stage, now - *started_);
}

void ConnectLog::report_elapsed(std::string_view stage, Micros elapsed) {
  if (std::ranges::count(stages_, stage, &event::ConnectProgress::stage) > 0) return;
  context_.push_event(stages_.emplace_back(event::ConnectProgress{stage, to_millis(elapsed)}));
}

}  // namespace tvq
