#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tvq {

/// A value, or the operating system's error.
template <class T = void>
using IoResult = std::expected<T, std::error_code>;

[[nodiscard]] inline std::unexpected<std::error_code> io_failure(std::errc reason) {
  return std::unexpected(std::make_error_code(reason));
}

namespace platform {

/// An open regular file. One that it creates is for the user's eyes only.
class File {
 public:
  enum class Mode {
    Read,
    Update,     ///< Write to a file that exists, keeping its contents.
    Overwrite,  ///< Write; created when missing, emptied otherwise.
  };

  /// Refuses folders, pipes and devices, which could block for ever.
  [[nodiscard]] static IoResult<File> open(const std::filesystem::path& path, Mode mode);

  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}
  File& operator=(File other) noexcept;
  ~File();

  /// As it was when the file was opened.
  [[nodiscard]] std::uint64_t size() const { return size_; }

  /// Fills `out`; a file that ends before that is an error.
  [[nodiscard]] IoResult<> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  [[nodiscard]] IoResult<> write_at(std::uint64_t offset, std::span<const std::uint8_t> data);

  /// Waits until the contents are on stable storage.
  [[nodiscard]] IoResult<> sync();

 private:
  explicit File(int descriptor) : descriptor_(descriptor) {}

  int descriptor_;
  std::uint64_t size_ = 0;
};

/// What a write has to outlast.
enum class Survives { ProcessDeath, PowerLoss };

[[nodiscard]] IoResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

/// Writes `temporary` and moves it onto `target`, which so holds the old contents or the new and never a mixture.
[[nodiscard]] IoResult<> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                      std::span<const std::uint8_t> contents, Survives survives);

/// The names in a folder, in no particular order.
[[nodiscard]] IoResult<std::vector<std::string>> list_folder(const std::filesystem::path& folder);

/// Puts the named files of a folder, and the folder's own entries, on stable storage. Missing files are passed over.
[[nodiscard]] IoResult<> sync_files(const std::filesystem::path& folder, std::span<const std::string> names);

}  // namespace platform
}  // namespace tvq
