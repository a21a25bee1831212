#include "tvq/client/files.hpp"

namespace tvq {
namespace {

constexpr Micros status_interval = 1s;
constexpr Micros transfer_interval = 5s;
/// A holder whose connection has been quiet this long no longer counts as sending.
constexpr Micros quiet_holder = 8s;
/// The weight of the newest sample in the smoothed rate.
constexpr double rate_weight = 0.3;

[[nodiscard]] double seconds(Micros span) { return static_cast<double>(span.count()) / 1e6; }

[[nodiscard]] std::uint64_t per_second(std::uint64_t before, std::uint64_t after, Micros elapsed) {
  if (after <= before) return 0;
  return static_cast<std::uint64_t>(static_cast<double>(after - before) / seconds(std::max(elapsed, Micros{1})));
}

}  // namespace

bool Files::recently_active(Instant now) const { return last_transfer_ && now < *last_transfer_ + status_linger; }

void Files::report_status(Instant now) {
  if (std::exchange(served_seen_, bytes_served_) != bytes_served_) last_transfer_ = now;
  // Once the linger is over no report is owed, however late this tick came.
  if (!recently_active(now)) last_transfer_.reset();
  const bool moving = !downloads_.empty() || recently_active(now);
  if ((moving || !held_.empty()) && now >= status_due_) {
    status_due_ = now + status_interval;
    for (auto& [file, fetch] : downloads_) report_download(now, file, fetch);
  }
  if (moving && now >= transfer_due_) {
    transfer_due_ = now + transfer_interval;
    report_transfer(now);
  }
}

void Files::report_download(Instant now, const FileId& file, Fetch& fetch) {
  const std::uint64_t have = fetch.download.bytes_received();
  bool active = false;
  std::uint64_t sources = 0;
  for (std::size_t i = 0; i < fetch.holders.size(); ++i) {
    if (fetch.download.source(static_cast<Download::SourceId>(i))) ++sources;
    const Connection* connection = sessions_.peer_connection(fetch.holders[i]);
    if (connection && now < connection->last_receive() + quiet_holder) active = true;
  }
  if (fetch.sample && fetch.sample->first < now) {
    const auto rate = static_cast<double>(per_second(fetch.sample->second, have, now - fetch.sample->first));
    fetch.rate = fetch.rate == 0 ? rate : rate_weight * rate + (1 - rate_weight) * fetch.rate;
  }
  if (!fetch.progressed || !fetch.sample || fetch.sample->second != have) fetch.progressed = now;
  fetch.sample = {now, have};
  const std::error_code error = fetch.download.write_error();
  const bool stalled = error || (!active && now >= *fetch.progressed + quiet_holder);
  if (stalled) fetch.rate = 0;
  context_.push_event(event::FileStatus{.file = file,
                                        .have_bytes = have,
                                        .total_bytes = fetch.download.meta().size,
                                        .rate_bps = static_cast<std::uint64_t>(fetch.rate),
                                        .sources = std::max<std::uint64_t>(sources, fetch.holders.empty() ? 0 : 1),
                                        .waiting = stalled || fetch.holders.empty(),
                                        .error = error ? error.message() : std::string{}});
}

std::optional<IdentityKey> Files::diagnosed_peer() const {
  if (!downloads_.empty() && !downloads_.begin()->second.holders.empty()) {
    return downloads_.begin()->second.holders.front();
  }
  for (const auto& [peer, uploads] : uploads_) {
    if (!uploads.empty()) return peer;
  }
  if (!sessions_.peer_sessions().empty()) return sessions_.peer_sessions().begin()->first;
  return std::nullopt;
}

void Files::report_transfer(Instant now) {
  std::uint64_t received = 0;
  for (const auto& [file, fetch] : downloads_) received += fetch.download.bytes_received();
  event::XferDiag diag{.downloads = downloads_.size(), .uploads = recently_active(now) ? 1U : 0U, .path = "none"};
  if (transfer_sample_) {
    const Micros elapsed = now - transfer_sample_->at;
    diag.down_bps = per_second(transfer_sample_->received, received, elapsed);
    diag.up_bps = per_second(transfer_sample_->served, bytes_served_, elapsed);
  }
  transfer_sample_ = TransferSample{now, received, bytes_served_};
  const auto peer = diagnosed_peer();
  if (const Connection* connection = peer ? sessions_.peer_connection(*peer) : nullptr) {
    const ConnectionStats stats = connection->stats();
    diag.path = connection->remote().is_relayed() ? "relayed" : "direct";
    diag.rtt_ms = static_cast<std::uint64_t>(connection->srtt().count()) / 1000;
    diag.cwnd = connection->congestion_window();
    diag.lost = stats.packets_lost;
    diag.sent = stats.packets_sent;
  }
  context_.push_event(diag);
}

}  // namespace tvq
