#include "tvq/client/files.hpp"

// Serving chunks, and what we have of a file, to the peers that ask.
namespace tvq {
namespace {

/// Chunks sent in one call, so that one busy peer cannot keep the engine from everything else.
constexpr std::size_t upload_budget = 64;
/// Chunks share the stream with messages: beyond what the window carries, only this much waits in front of a message.
constexpr std::uint64_t upload_lead = 1 << 20;
/// Served chunks are read and sealed away from the engine task this many at a time, so many batches ahead of sending.
constexpr std::size_t read_batch = 16;
constexpr std::size_t batches_ahead = 2;

}  // namespace

bool Files::may_fetch(const IdentityKey& peer, const FileId& file) {
  if (const auto held = held_.find(file); held != held_.end()) {
    return peer == held->second.owner || peer == held->second.recipient;
  }
  return served(file) != nullptr;
}

bool Files::may_ask(const IdentityKey& peer, const FileId& file) {
  const bool shared = served(file) != nullptr;
  const auto held = held_.find(file);
  return shared || held == held_.end() || peer == held->second.owner || peer == held->second.recipient;
}

std::optional<Files::HaveStatus> Files::have_status(const FileId& file) {
  if (served(file)) return HaveStatus{.complete = true, .bitmap = {}};
  if (const auto held = held_.find(file); held != held_.end()) {
    const Held& kept = held->second;
    return HaveStatus{.complete = kept.has_leaves() && kept.have.is_full(), .bitmap = kept.have.bytes()};
  }
  if (const auto fetch = downloads_.find(file); fetch != downloads_.end()) {
    return HaveStatus{.complete = false, .bitmap = fetch->second.download.have_bitmap()};
  }
  return std::nullopt;
}

std::span<const Hash> Files::leaf_hashes_of(const FileId& file) {
  if (const auto shared = served(file)) return shared->tree().leaves();
  if (const auto held = held_.find(file); held != held_.end() && held->second.has_leaves()) return held->second.leaves;
  return {};
}

void Files::send_leaf_hashes(const IdentityKey& peer, const FileId& file, std::span<const Hash> hashes) {
  for (std::size_t first = 0; first < hashes.size(); first += msg::Leaves::max_hashes) {
    const auto piece = hashes.subspan(first, std::min(hashes.size() - first, msg::Leaves::max_hashes));
    delivery_.send_to_peer(peer, msg::Leaves{file, first, {piece.begin(), piece.end()}});
  }
}

void Files::on_have_request(const IdentityKey& peer, const msg::HaveRequest& request) {
  if (may_ask(peer, request.file) && have_status(request.file)) queue_answer(peer, {request.file, false});
}

void Files::on_leaf_request(const IdentityKey& peer, const msg::LeafRequest& request) {
  if (may_ask(peer, request.file) && !leaf_hashes_of(request.file).empty()) queue_answer(peer, {request.file, true});
}

void Files::queue_answer(const IdentityKey& peer, const Answer& answer) {
  auto& answers = uploads_[peer].answers;
  const auto same = [&](const Answer& queued) { return queued.file == answer.file && queued.leaves == answer.leaves; };
  if (answers.size() < max_queued_answers && std::ranges::none_of(answers, same)) answers.push_back(answer);
  pump_uploads();
}

void Files::send_answer(const IdentityKey& peer, std::deque<Answer>& answers) {
  Answer& answer = answers.front();
  if (!answer.leaves) {
    // Told as it stands when it goes out.
    if (auto status = have_status(answer.file)) {
      delivery_.send_to_peer(peer, msg::Have{answer.file, status->complete, std::move(status->bitmap)});
    }
    return answers.pop_front();
  }
  const auto hashes = leaf_hashes_of(answer.file);
  if (answer.next < hashes.size()) {
    const auto piece = hashes.subspan(answer.next, std::min(hashes.size() - answer.next, msg::Leaves::max_hashes));
    delivery_.send_to_peer(peer, msg::Leaves{answer.file, answer.next, {piece.begin(), piece.end()}});
    answer.next += piece.size();
  }
  if (answer.next >= hashes.size()) answers.pop_front();
}

void Files::on_chunk_request(const IdentityKey& peer, const msg::ChunkRequest& request) {
  if (!may_fetch(peer, request.file) || !have_status(request.file)) return;
  PeerUploads& uploads = uploads_[peer];
  for (const std::uint64_t index : request.indexes) {
    if (uploads.size() >= max_queued_chunks) break;
    if (upload_requests_.emplace(peer, request.file, index).second) uploads.asked.push_back({request.file, index});
  }
  pump_uploads();
}

void Files::queue_upload(const IdentityKey& peer, const FileId& file, std::uint64_t index) {
  if (upload_requests_.emplace(peer, file, index).second) uploads_[peer].asked.push_back({file, index});
}

void Files::pump_uploads() {
  std::size_t budget = upload_budget;
  for (auto entry = uploads_.begin(); entry != uploads_.end() && budget > 0;) {
    const IdentityKey& peer = entry->first;
    PeerUploads& uploads = entry->second;
    const Connection* connection = sessions_.peer_connection(peer);
    if (!connection) {
      for (const Upload& upload : uploads.asked) upload_requests_.erase({peer, upload.file, upload.index});
      for (const ReadyChunk& chunk : uploads.ready)
        upload_requests_.erase({peer, chunk.upload.file, chunk.upload.index});
      uploads.answers.clear();
      uploads.asked.clear();
      uploads.ready.clear();
      entry = uploads.empty() ? uploads_.erase(entry) : std::next(entry);
      continue;
    }
    while (budget > 0 && sessions_.has_room(peer, upload_lead)) {
      if (!uploads.answers.empty()) {
        send_answer(peer, uploads.answers);
        --budget;
        continue;
      }
      if (!uploads.ready.empty()) {
        ReadyChunk chunk = std::move(uploads.ready.front());
        uploads.ready.pop_front();
        send_chunk(peer, chunk.upload, std::move(chunk.data));
        --budget;
        continue;
      }
      if (context_.offload || uploads.asked.empty()) break;
      const Upload upload = uploads.asked.front();
      uploads.asked.pop_front();
      auto chunk = chunk_for(peer, upload);
      if (!chunk) {
        upload_requests_.erase({peer, upload.file, upload.index});
        continue;
      }
      send_chunk(peer, upload, std::move(chunk->data));
      --budget;
    }
    if (context_.offload) read_ahead(peer, uploads);
    entry = uploads.empty() ? uploads_.erase(entry) : std::next(entry);
  }
}

void Files::send_chunk(const IdentityKey& peer, const Upload& upload, Bytes data) {
  upload_requests_.erase({peer, upload.file, upload.index});
  bytes_served_ += data.size();
  sessions_.send_frame(peer, stream::messages,
                       PeerMessage{msg::Chunk{upload.file, upload.index, {}, std::move(data)}}.encode());
}

void Files::read_ahead(const IdentityKey& peer, PeerUploads& uploads) {
  while (uploads.batches < batches_ahead && !uploads.asked.empty()) {
    std::vector<std::pair<Upload, std::shared_ptr<const SharedFile>>> batch;
    while (batch.size() < read_batch && !uploads.asked.empty()) {
      const Upload upload = uploads.asked.front();
      uploads.asked.pop_front();
      // Held chunks are in the store, which only the engine task may read.
      const auto shared = held_.contains(upload.file) ? nullptr : served(upload.file);
      if (shared) {
        batch.emplace_back(upload, shared);
      } else if (auto chunk = chunk_for(peer, upload)) {
        uploads.ready.push_back({upload, std::move(chunk->data)});
      } else {
        upload_requests_.erase({peer, upload.file, upload.index});
      }
    }
    if (batch.empty()) continue;
    uploads.reading += batch.size();
    ++uploads.batches;
    context_.offload([batch = std::move(batch), peer, alive = std::weak_ptr{self_}]() mutable -> Context::Continuation {
      std::vector<std::pair<Upload, IoResult<Bytes>>> read;
      for (const auto& [upload, shared] : batch) read.emplace_back(upload, shared->read_chunk(upload.index));
      return [read = std::move(read), peer, alive]() mutable {
        if (const auto self = alive.lock()) (*self)->take_read(peer, std::move(read));
      };
    });
  }
}

void Files::take_read(const IdentityKey& peer, std::vector<std::pair<Upload, IoResult<Bytes>>> read) {
  PeerUploads& uploads = uploads_[peer];
  uploads.reading -= std::min(uploads.reading, read.size());
  uploads.batches -= std::min<std::size_t>(uploads.batches, 1);
  for (auto& [upload, data] : read) {
    if (data) {
      uploads.ready.push_back({upload, std::move(*data)});
    } else {
      upload_requests_.erase({peer, upload.file, upload.index});
    }
  }
  pump_uploads();
}

std::optional<msg::Chunk> Files::chunk_for(const IdentityKey& peer, const Upload& upload) {
  if (const auto found = held_.find(upload.file); found != held_.end()) {
    const Held& held = found->second;
    if (!held.has_leaves() || !held.have.contains(upload.index) || (peer != held.owner && peer != held.recipient)) {
      return std::nullopt;
    }
    auto data = context_.store->get(held_chunk_key(upload.file, upload.index));
    if (!data) return std::nullopt;
    return msg::Chunk{upload.file, upload.index, {}, std::move(*data)};
  }
  const auto shared = served(upload.file);
  if (!shared) return std::nullopt;
  auto data = shared->read_chunk(upload.index);
  if (!data) return std::nullopt;
  return msg::Chunk{upload.file, upload.index, {}, std::move(*data)};
}

}  // namespace tvq
