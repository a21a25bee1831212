/*
 * Hands event texts from many threads through one locked queue to a single thread that calls the
 * sink. Senders push, the thread takes items with next, and a condition variable wakes it for work
 * or for closing. The mutex guards the items, the byte count and the flags; the two counters are
 * atomic and read without it. The sink belongs to the thread alone and runs with the mutex free,
 * so it may send events itself.
 */
#include "tvq-ffi/event_channel.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <variant>

#include "platform/thread.hpp"
#include "tvq/foundation/queue.hpp"

namespace tvq::ffi {

/// Shared with the thread, which outlives the channel when the sink itself releases the engine.
class EventChannel::Queue {
 public:
  /// A change of sink queues up with the texts, which is what divides them between the old sink and the new.
  using Item = std::variant<std::string, EventSink>;

  void push(Item item) {
    {
      const std::lock_guard lock{mutex_};
      if (const auto* const text = std::get_if<std::string>(&item)) {
        // Only texts are turned away. A change of sink takes up a place in the count but is always
        // accepted.
        if (items_.size() >= max_waiting_texts || waiting_bytes_ + text->size() > max_waiting_bytes) {
          ++dropped_;
          return;
        }
        waiting_bytes_ += text->size();
      }
      // The first sink jumps ahead of the texts that waited for it; later ones join at the back.
      // With texts a and b, sink S, text c, sink T and text d pushed in that order, S gets a, b
      // and c, and T gets d.
      if (std::holds_alternative<EventSink>(item) && !std::exchange(has_sink_, true)) {
        items_.push_front(std::move(item));
      } else {
        items_.push_back(std::move(item));
      }
    }
    changed_.notify_one();
  }

  void close() {
    {
      const std::lock_guard lock{mutex_};
      closed_ = true;
    }
    changed_.notify_one();
  }

  void deliver_until_closed() {
    EventSink sink;
    // The loop ends only once the queue is closed and empty, so texts queued before the close are
    // still delivered. Returning then destroys the sink on this thread.
    while (std::optional<Item> item = next()) {
      if (auto* const replacement = std::get_if<EventSink>(&*item)) {
        sink = std::move(*replacement);
      } else if (sink) {
        // Counted before the call, so a sink that reads the counter finds its current text
        // included.
        ++delivered_;
        sink(std::get<std::string>(std::move(*item)));
      }
    }
  }

  [[nodiscard]] std::uint64_t delivered() const { return delivered_; }
  [[nodiscard]] bool has_sink() {
    const std::lock_guard lock{mutex_};
    return has_sink_;
  }
  [[nodiscard]] std::uint64_t dropped() const { return dropped_; }

 private:
  std::optional<Item> next() {
    std::unique_lock lock{mutex_};
    // Without a sink, texts alone do not wake the thread for delivery. Closing lifts that
    // condition, so that the queue drains and the thread can end.
    changed_.wait(lock, [&] { return closed_ || (has_sink_ && !items_.empty()); });
    std::optional<Item> item = take_front(items_);
    if (const auto* const text = item ? std::get_if<std::string>(&*item) : nullptr) waiting_bytes_ -= text->size();
    return item;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  std::size_t waiting_bytes_ = 0;
  bool has_sink_ = false;
  bool closed_ = false;
  std::atomic<std::uint64_t> delivered_ = 0;
  std::atomic<std::uint64_t> dropped_ = 0;
};

// The thread captures its own reference to the queue, which keeps the queue alive after a detach.
// queue_ has to be declared before thread_, whose initialiser copies it.
EventChannel::EventChannel()
    : queue_(std::make_shared<Queue>()), thread_([queue = queue_] {
        platform::name_thread("tvq-events");
        queue->deliver_until_closed();
      }) {}

void EventChannel::close() {
  // After a join or a detach the thread is no longer joinable, so a second close, such as the
  // destructor's, does nothing.
  if (!thread_.joinable()) return;
  queue_->close();
  // A thread cannot join itself, so when the sink's own call leads here the thread is detached and
  // finishes the queue by itself.
  thread_.get_id() == std::this_thread::get_id() ? thread_.detach() : thread_.join();
}

void EventChannel::send(std::string text) { queue_->push(Queue::Item{std::in_place_index<0>, std::move(text)}); }

void EventChannel::set_sink(EventSink sink) { queue_->push(Queue::Item{std::in_place_index<1>, std::move(sink)}); }

std::uint64_t EventChannel::delivered() const { return queue_->delivered(); }

bool EventChannel::has_sink() const { return queue_->has_sink(); }
std::uint64_t EventChannel::dropped() const { return queue_->dropped(); }

}  // namespace tvq::ffi
