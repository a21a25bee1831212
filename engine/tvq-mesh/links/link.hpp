#pragma once

#include "tvq-mesh/links/mesh_links.hpp"
#include "tvq/runtime/sockets.hpp"
#include "tvq/runtime/tasks.hpp"

namespace tvq::mesh {

/// One TCP connection that carries frames. Its handlers are called only by its own tasks, and never after `close`.
class Link : public std::enable_shared_from_this<Link> {
 public:
  struct Handlers {
    /// Those of one read.
    std::function<void(std::vector<MeshFrame>)> on_frames;
    /// A backlog has become smaller.
    std::function<void()> on_written;
    /// The peer has closed, the connection has failed or the stream is corrupt.
    std::function<void()> on_broken;
  };

  [[nodiscard]] static std::shared_ptr<Link> start(asio::io_context& io, tcp::Socket socket, LinkInfo info,
                                                   Handlers handlers);

  /// Writes an encoded frame, or queues what the system does not take at once. False when the queue is full.
  [[nodiscard]] bool send(Bytes frame);
  void close();

  [[nodiscard]] const LinkInfo& info() const { return info_; }
  [[nodiscard]] Backlog backlog() const { return {queue_.size(), queued_bytes_}; }

 private:
  Link(asio::io_context& io, tcp::Socket socket, LinkInfo info, Handlers handlers)
      : io_(io), socket_(std::move(socket)), info_(std::move(info)), handlers_(std::move(handlers)) {}

  [[nodiscard]] std::error_code write_queued();
  Task<> reader_task(std::shared_ptr<Link> keep_alive);
  Task<> writer_task(std::shared_ptr<Link> keep_alive);

  asio::io_context& io_;
  tcp::Socket socket_;
  LinkInfo info_;
  Handlers handlers_;

  std::deque<Bytes> queue_;
  /// How much of the first frame is written.
  std::size_t written_ = 0;
  std::size_t queued_bytes_ = 0;
  bool writer_running_ = false;
};

}  // namespace tvq::mesh
