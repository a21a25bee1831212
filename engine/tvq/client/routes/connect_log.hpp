#pragma once

#include "tvq/client/context.hpp"

namespace tvq {

/// The stages that the latest attempt to reach somebody has passed, for the user to watch.
class ConnectLog {
 public:
  explicit ConnectLog(Context& context) : context_(context) {}

  /// The user has started an attempt.
  void restart(Instant now);
  /// Nothing until the user has started one.
  [[nodiscard]] const std::optional<Instant>& started() const { return started_; }

  /// Tells the host of a stage, once for each attempt; nothing before the first. `stage` must be a constant.
  void report_progress(Instant now, std::string_view stage);
  /// As `report_progress`, for a stage with a clock of its own.
  void report_elapsed(std::string_view stage, Micros elapsed);

  [[nodiscard]] std::span<const event::ConnectProgress> stages() const { return stages_; }

 private:
  Context& context_;
  std::optional<Instant> started_;
  std::vector<event::ConnectProgress> stages_;
};

}  // namespace tvq
