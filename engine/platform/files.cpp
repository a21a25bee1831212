#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

/// Beyond this many files, one sync of the whole file system is cheaper than one for each.
constexpr std::size_t max_single_syncs = 256;

std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code{errno, std::generic_category()});
}

int open_flags(File::Mode mode) {
  if (mode == File::Mode::Read) return O_RDONLY;
  return mode == File::Mode::Update ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
}

/// Repeats a read or write until all of `data` has gone through.
template <class Transfer, class Byte>
IoResult<> transfer_all(Transfer transfer, int descriptor, std::uint64_t offset, std::span<Byte> data) {
  while (!data.empty()) {
    const ssize_t done = transfer(descriptor, data.data(), data.size(), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return last_error();
    if (done == 0) return io_failure(std::errc::io_error);
    offset += static_cast<std::uint64_t>(done);
    data = data.subspan(static_cast<std::size_t>(done));
  }
  return {};
}

/// Opens `path` just to call `sync` on it. EINVAL means that the file system has nothing of the kind to offer.
IoResult<> sync_path(const fs::path& path, int (*sync)(int)) {
  const int descriptor = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return last_error();
  const IoResult<> synced = sync(descriptor) == 0 || errno == EINVAL ? IoResult<>{} : last_error();
  ::close(descriptor);
  return synced;
}

IoResult<> write_file(const fs::path& path, std::span<const std::uint8_t> contents, Survives survives) {
  auto file = File::open(path, File::Mode::Overwrite);
  if (!file) return std::unexpected(file.error());
  const auto written = file->write_at(0, contents);
  return written && survives == Survives::PowerLoss ? file->sync() : written;
}

}  // namespace

IoResult<File> File::open(const fs::path& path, Mode mode) {
  // The system would stop reading the name there, and open another file.
  if (path.native().contains('\0')) return io_failure(std::errc::invalid_argument);

  File file{::open(path.c_str(), open_flags(mode) | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR)};
  struct stat status{};
  if (file.descriptor_ < 0 || ::fstat(file.descriptor_, &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return io_failure(std::errc::is_a_directory);
  if (!S_ISREG(status.st_mode)) return io_failure(std::errc::invalid_argument);
  file.size_ = static_cast<std::uint64_t>(status.st_size);
  return file;
}

File& File::operator=(File other) noexcept {
  std::swap(descriptor_, other.descriptor_);
  size_ = other.size_;
  return *this;
}

File::~File() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

IoResult<> File::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  return transfer_all(::pread, descriptor_, offset, out);
}

IoResult<> File::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  return transfer_all(::pwrite, descriptor_, offset, data);
}

IoResult<> File::sync() {
  if (::fdatasync(descriptor_) != 0) return last_error();
  return {};
}

IoResult<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  const auto file = File::open(path, File::Mode::Read);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> contents(file->size());
  if (const auto read = file->read_at(0, contents); !read) return std::unexpected(read.error());
  return contents;
}

IoResult<> replace_file(const fs::path& target, const fs::path& temporary, std::span<const std::uint8_t> contents,
                        Survives survives) {
  auto outcome = write_file(temporary, contents, survives);
  if (outcome && std::rename(temporary.c_str(), target.c_str()) != 0) outcome = last_error();
  if (!outcome) {
    ::unlink(temporary.c_str());  // On a full disk it would hold on to the last free space.
    return outcome;
  }
  // The file has been replaced by now: reporting a failure would tell the caller that it has not.
  if (survives == Survives::PowerLoss) (void)sync_path(target.parent_path(), ::fsync);
  return {};
}

IoResult<std::vector<std::string>> list_folder(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry{folder, error}; !error && entry != fs::directory_iterator{};
       entry.increment(error)) {
    names.push_back(entry->path().filename());
  }
  if (error) return std::unexpected(error);
  return names;
}

IoResult<> sync_files(const fs::path& folder, std::span<const std::string> names) {
  if (names.size() > max_single_syncs) return sync_path(folder, ::syncfs);
  for (const std::string& name : names) {
    const auto synced = sync_path(folder / name, ::fdatasync);
    if (!synced && synced.error() != std::errc::no_such_file_or_directory) return synced;
  }
  return sync_path(folder, ::fsync);
}

}  // namespace tvq::platform
