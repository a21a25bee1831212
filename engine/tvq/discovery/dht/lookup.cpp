/*
 * Keeps the candidates of one walk sorted by XOR distance to the target, each with a state, and
 * sends nothing itself. The owner calls advance, asks the nodes it returns, reports each outcome
 * through on_reply or on_failure, and calls advance again until it gives nothing. A value walk
 * also keeps the newest valid record seen.
 */
#include "tvq/discovery/dht/lookup.hpp"

namespace tvq::dht {
namespace {

constexpr std::size_t max_in_flight = 5;
constexpr std::size_t max_requests = 64;
/// The first record to arrive may be stale, so a few more nodes get their say.
constexpr std::size_t second_opinions = 2;

}  // namespace

// advance stops at now >= deadline_, so the extra microsecond lets the walk run for the full 20 s.
Lookup::Lookup(Instant now, const DhtId& target, LookupMode mode, std::optional<DhtRecord> found)
    : target_(target), mode_(mode), deadline_(now + time_limit + 1us), found_(std::move(found)) {}

// A node already known keeps its state and first address, so hearing of it again does not get it
// asked twice.
void Lookup::add_candidate(const DhtNode& node) { candidates_.try_emplace(distance(target_, node.id), node); }

void Lookup::on_reply(Instant now, const DhtId& sender, const std::optional<DhtRecord>& record) {
  // Counted before found_ may change, so the reply that brings the first record is not its own
  // second opinion. Replies without a record count too.
  if (found_) ++replies_after_found_;
  mark(sender, State::Answered);
  if (mode_ != LookupMode::FindValue || !record || (found_ && found_->seq >= record->seq)) return;
  if (record->key() == target_ && record->verify(unix_seconds(now))) found_ = record;
}

void Lookup::on_failure(const DhtId& id) { mark(id, State::Failed); }

void Lookup::mark(const DhtId& id, State state) {
  if (const auto known = candidates_.find(distance(target_, id)); known != candidates_.end()) {
    known->second.state = state;
  }
}

std::size_t Lookup::requests_allowed() const {
  std::size_t seen = 0;
  std::size_t in_flight = 0;
  for (const auto& [apart, candidate] : candidates_) {
    if (++seen > closest_count) break;
    if (candidate.state == State::Asked) ++in_flight;
  }
  // With 3 awaited among the nearest and 62 sent, this is min(5 - 3, 64 - 62) = 2. The inner min
  // keeps the unsigned subtraction from wrapping.
  return std::min(max_in_flight - std::min(in_flight, max_in_flight), max_requests - sent_);
}

std::optional<std::vector<DhtNode>> Lookup::advance(Instant now, const std::set<SocketAddress>& blocked) {
  if (now >= deadline_ || replies_after_found_ >= second_opinions) return std::nullopt;

  const std::size_t wanted = requests_allowed();
  std::vector<DhtNode> chosen;
  std::size_t seen = 0;
  for (auto& [apart, candidate] : candidates_) {
    // Failed nodes take no place among the nearest, so a farther one moves up.
    if (candidate.state == State::NotAsked && blocked.contains(candidate.node.address)) candidate.state = State::Failed;
    if (candidate.state == State::Failed) continue;
    if (++seen > closest_count || chosen.size() == wanted) break;
    if (candidate.state != State::NotAsked) continue;
    candidate.state = State::Asked;
    chosen.push_back(candidate.node);
  }
  sent_ += chosen.size();

  const auto is_awaited = [](const auto& entry) { return entry.second.state == State::Asked; };
  // With nobody left to hear from, the walk is over. An empty list, by contrast, means wait.
  if (std::ranges::none_of(candidates_, is_awaited)) return std::nullopt;
  return chosen;
}

DhtMessage::Body Lookup::request() const {
  if (mode_ == LookupMode::FindValue) return FindValue{target_};
  return FindNode{target_};
}

std::vector<DhtNode> Lookup::nearest_answered() const {
  std::vector<DhtNode> nodes;
  for (const auto& [apart, candidate] : candidates_) {
    if (candidate.state == State::Answered && nodes.size() < closest_count) nodes.push_back(candidate.node);
  }
  return nodes;
}

}  // namespace tvq::dht
