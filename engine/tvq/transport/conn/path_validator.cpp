#include "tvq/transport/conn/path_validator.hpp"

#include "tvq/foundation/queue.hpp"

namespace tvq::conn {
namespace {

constexpr std::size_t max_waiting_frames = 8;

// The working path keeps the probe timer short, so without a limit a dead address would be challenged every round trip
// for the life of the connection.
constexpr unsigned max_challenge_sends = 8;

}  // namespace

void PathValidator::challenge(const PacketPath& path) {
  pending_ = Pending{path, random_->draw<PathToken>(), max_challenge_sends};
  send_challenge();
}

void PathValidator::on_packet_from(const PacketPath& path) {
  if (!pending_ || pending_->path != path) {
    challenge(path);
  } else if (pending_->sends_left == 0) {
    // The same token, since an answer to it may still be on its way.
    pending_->sends_left = max_challenge_sends;
    send_challenge();
  }
}

void PathValidator::on_challenge_lost() {
  if (pending_ && pending_->sends_left > 0) send_challenge();
}

void PathValidator::send_challenge() {
  --pending_->sends_left;
  frames_.push_back({pending_->path, PathChallenge{pending_->token}});
}

void PathValidator::on_challenge(const PacketPath& source, const PathToken& token, bool first_in_packet) {
  if (first_in_packet) {
    if (frames_.size() < max_waiting_frames) frames_.push_back({source, PathResponse{token}});
    return;
  }
  const auto latest = std::find_if(frames_.rbegin(), frames_.rend(), [](const PathFrame& waiting) {
    return std::holds_alternative<PathResponse>(waiting.frame);
  });
  if (latest != frames_.rend()) latest->frame = PathResponse{token};
}

bool PathValidator::on_response(const PacketPath& source, const PathToken& token) {
  if (!pending_ || !crypto::ct_eq(token, pending_->token) || source != pending_->path) return false;
  pending_.reset();
  return true;
}

std::optional<PathValidator::PathFrame> PathValidator::take_frame() { return take_front(frames_); }

}  // namespace tvq::conn
