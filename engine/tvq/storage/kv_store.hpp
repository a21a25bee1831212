#pragma once

#include "platform/files.hpp"
#include "tvq/foundation/bytes.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

/// Everything the engine keeps across restarts. Keys are UTF-8 of at most 65,535 bytes. For one thread at a time.
class KvStore {
 public:
  virtual ~KvStore() = default;

  [[nodiscard]] virtual std::optional<Bytes> get(std::string_view key) const = 0;

  /// Once this has succeeded the value outlives the process, however that ends; after a failure the key has its old
  /// value. A caller that would go on to report success must check the result.
  virtual IoResult<> put(std::string_view key, ByteInput value) = 0;

  virtual void erase(std::string_view key) = 0;

  /// In ascending byte order.
  [[nodiscard]] virtual std::vector<std::string> list_prefix(std::string_view prefix) const = 0;

  /// Makes every change so far proof against power loss and rollback, and waits for that. It costs time in
  /// proportion to the size of the store: routine work leaves it to `flush_if_due`.
  virtual IoResult<> flush() = 0;

  /// Call at the end of every tick. Gathers changes for a while, flushes them without blocking, and tells when it
  /// wants to be called again.
  virtual Deadline flush_if_due(Instant now) = 0;

  /// Announces many writes: until the next `flush` or `flush_if_due`, none of them waits for the disk by itself.
  virtual void begin_batch() = 0;

  /// Whether the store was found to be an older copy of itself when it was opened.
  [[nodiscard]] virtual bool rollback_detected() const = 0;
};

namespace store {

/// Brings a store to the current layout. What a failed write leaves undone is taken up by the next call.
IoResult<> migrate(KvStore& store);

}  // namespace store
}  // namespace tvq
