#pragma once

#include <memory>

#include "platform/files.hpp"
#include "tvq/foundation/bytes.hpp"

namespace tvq {

/// Where the plain chunks of a shared file come from.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;

  [[nodiscard]] virtual std::uint64_t size() const = 0;

  /// Empty for an index past the end.
  [[nodiscard]] virtual IoResult<Bytes> read_chunk(std::uint64_t index) const = 0;
};

/// Where the plain chunks of a download go, in any order.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;

  [[nodiscard]] virtual IoResult<> write_chunk(std::uint64_t index, ByteView chunk) = 0;
};

/// A local file, at the size that it had when it was opened.
class FileSource final : public ChunkSource {
 public:
  [[nodiscard]] static IoResult<std::unique_ptr<FileSource>> open(const std::filesystem::path& path);

  explicit FileSource(platform::File file) : file_(std::move(file)) {}

  [[nodiscard]] std::uint64_t size() const override { return file_.size(); }
  [[nodiscard]] IoResult<Bytes> read_chunk(std::uint64_t index) const override;

 private:
  platform::File file_;
};

class FileSink final : public ChunkSink {
 public:
  /// For a new download: whatever the file held is gone.
  [[nodiscard]] static IoResult<std::unique_ptr<FileSink>> create(const std::filesystem::path& path);

  /// For a download that is resumed. Fails when the file is gone, and with it the chunks that were counted as received.
  [[nodiscard]] static IoResult<std::unique_ptr<FileSink>> reopen(const std::filesystem::path& path);

  explicit FileSink(platform::File file) : file_(std::move(file)) {}

  [[nodiscard]] IoResult<> write_chunk(std::uint64_t index, ByteView chunk) override;

 private:
  platform::File file_;
};

}  // namespace tvq
