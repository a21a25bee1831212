/*
 * Reads and writes files by chunk, each at its index times files::chunk_size, so that chunks can
 * be written in any order.
 */
#include "tvq/content/chunk_io.hpp"

#include "tvq/foundation/file_meta.hpp"

namespace tvq {

using platform::File;

IoResult<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
  TVQ_TRY(file, File::open(path, File::Mode::Read));
  return std::make_unique<FileSource>(std::move(file));
}

IoResult<Bytes> FileSource::read_chunk(std::uint64_t index) const {
  Bytes chunk(files::chunk_length(size(), index));
  // An empty chunk, as for an index past the end, is returned without touching the file.
  if (!chunk.empty()) TVQ_CHECK(file_.read_at(index * files::chunk_size, chunk));
  return chunk;
}

IoResult<std::unique_ptr<FileSink>> FileSink::create(const std::filesystem::path& path) {
  TVQ_TRY(file, File::open(path, File::Mode::Overwrite));
  return std::make_unique<FileSink>(std::move(file));
}

IoResult<std::unique_ptr<FileSink>> FileSink::reopen(const std::filesystem::path& path) {
  TVQ_TRY(file, File::open(path, File::Mode::Update));
  return std::make_unique<FileSink>(std::move(file));
}

IoResult<> FileSink::write_chunk(std::uint64_t index, ByteView chunk) {
  // Checked before the multiplication, which a huge index would overflow; it also keeps writes
  // from starting beyond the largest file allowed.
  if (index >= files::chunk_count(files::max_size)) return io_failure(std::errc::invalid_argument);
  return file_.write_at(index * files::chunk_size, chunk);
}

}  // namespace tvq
