/*
 * Moves frames over one TCP connection with a reader task and, only while the socket takes no
 * more, a writer task. `send` writes directly when no writer runs and leaves the rest in the
 * queue. Each task holds a shared pointer to the link, so the link may be dropped by its owner,
 * even from inside a handler, while a task is still running.
 */
#include "tvq-mesh/links/link.hpp"

namespace tvq::mesh {
namespace {

constexpr std::size_t read_size = 32'768;

}  // namespace

std::shared_ptr<Link> Link::start(asio::io_context& io, tcp::Socket socket, LinkInfo info, Handlers handlers) {
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay{true}, ignored);
  // Lets write_some return would_block, where it would otherwise hold up the whole thread.
  socket.non_blocking(true, ignored);
  std::shared_ptr<Link> link{new Link{io, std::move(socket), std::move(info), std::move(handlers)}};
  spawn(io, link->reader_task(link));
  return link;
}

bool Link::send(Bytes frame) {
  if (queue_.size() >= max_backlog.frames || queued_bytes_ + frame.size() > max_backlog.bytes) return false;
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  // Whatever stopped the write, a full socket or a failure, is left to the writer task. So `send`
  // never calls a handler, and callers may use it while they walk their links.
  if (!writer_running_ && write_queued()) {
    writer_running_ = true;
    spawn(io_, writer_task(shared_from_this()));
  }
  return true;
}

void Link::close() {
  std::error_code ignored;
  socket_.close(ignored);
}

/// Writes until the queue is empty, or returns what stopped it.
std::error_code Link::write_queued() {
  std::error_code error;
  while (!queue_.empty() && !error) {
    const std::size_t count = socket_.write_some(asio::buffer(queue_.front()) + written_, error);
    queued_bytes_ -= count;
    written_ += count;
    // An entry leaves the queue only when written whole. Until then it counts as a frame of the
    // backlog, though its written bytes no longer do.
    if (written_ == queue_.front().size()) {
      queue_.pop_front();
      written_ = 0;
    }
  }
  return error;
}

Task<> Link::writer_task(std::shared_ptr<Link> /*keep_alive*/) {
  while (socket_.is_open() && !queue_.empty()) {
    std::error_code error;
    co_await socket_.async_wait(tcp::Socket::wait_write, into(error));
    // The link may have been closed during the wait, and after that no handler may be called.
    if (!socket_.is_open()) co_return;
    if (!error) error = write_queued();
    // Leaves writer_running_ set, so that later sends only queue and start no second writer on a
    // broken connection.
    if (error && error != asio::error::would_block) co_return handlers_.on_broken();
    handlers_.on_written();
  }
  writer_running_ = false;
}

Task<> Link::reader_task(std::shared_ptr<Link> /*keep_alive*/) {
  Bytes received(read_size);
  // The start of a frame whose end has not arrived yet, kept from one read to the next.
  Bytes unfinished;
  while (socket_.is_open()) {
    std::error_code error;
    const std::size_t count = co_await socket_.async_read_some(asio::buffer(received), into(error));
    if (!socket_.is_open()) co_return;
    auto frames = split_frames(unfinished, ByteView{received}.first(count));
    if (error || !frames) co_return handlers_.on_broken();
    if (!frames->empty()) handlers_.on_frames(std::move(*frames));
  }
}

}  // namespace tvq::mesh
