/*
 * Spends a byte credit that refills with time on a queue of pieces. `push` only queues; `release`
 * refills the credit and, if any is left, walks the queue once, sending, keeping or dropping each
 * piece.
 */
#include "tvq-call/swarm/pacer.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace tvq::call {
namespace {

constexpr double burst_ms = 200;
constexpr double min_burst_bytes = 96 * 1024;
/// A peer is left alone while its stream holds this much.
constexpr std::size_t backlog_limit = std::size_t{256} * 1024;

}  // namespace

PiecePacer::PiecePacer(double kbps) : bytes_per_ms_(kbps / 8), credit_(min_burst_bytes) {}

void PiecePacer::push(const IdentityKey& peer, Bytes piece) {
  queued_bytes_ += piece.size();
  queue_.push_back({peer, std::move(piece)});
}

std::vector<SwarmSend> PiecePacer::release(Millis now, const ConnectionBacklog& backlog_of) {
  const auto elapsed_ms = static_cast<double>((now - std::exchange(refilled_, now)).count());
  // The cap keeps a long idle spell from ending in a flood: at 4000 kbps it is 200 ms of 500
  // bytes, or 100,000, and at 2000 kbps the floor of 98,304 applies.
  credit_ = std::min(credit_ + (elapsed_ms * bytes_per_ms_), std::max(burst_ms * bytes_per_ms_, min_burst_bytes));
  if (credit_ <= 0) return {};

  std::vector<SwarmSend> released;
  std::map<IdentityKey, std::optional<std::size_t>> backlogs;  // with what this pass adds to them
  for (SwarmSend& item : std::exchange(queue_, {})) {
    const auto [entry, first] = backlogs.try_emplace(item.peer);
    auto& backlog = entry->second;
    if (first) backlog = backlog_of(item.peer);
    // An empty backlog compares below the limit, so a piece without a connection gets past this
    // test and is dropped below. Within a pass credit only falls and backlogs only grow, so once a
    // peer's piece is held its later ones are too, and their order stands.
    if (credit_ <= 0 || backlog >= backlog_limit) {
      queue_.push_back(std::move(item));
      continue;
    }
    queued_bytes_ -= item.message.size();
    if (!backlog) continue;
    *backlog += item.message.size();
    credit_ -= static_cast<double>(item.message.size());
    released.push_back(std::move(item));
  }
  return released;
}

}  // namespace tvq::call
