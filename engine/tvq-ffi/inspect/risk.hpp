#pragma once

#include <map>

#include "platform/files.hpp"
#include "tvq/foundation/bytes.hpp"

namespace tvq::ffi {

/// Collects signs that a file is an Android package ("APK") or an archive with a program in it ("ENTRY:" and its name).
class RiskScanner {
 public:
  /// The next piece of the file.
  void feed(ByteView chunk);

  [[nodiscard]] const std::vector<std::string>& markers() const { return markers_; }

 private:
  /// Runs of white space already walked in the current window: where each ends, and where it starts.
  class BlankRuns {
   public:
    /// Where the run of white space characters that ends at `end` starts (`end` itself when there is none).
    std::size_t start_of(std::string_view window, std::size_t end);

   private:
    std::map<std::size_t, std::size_t> runs_;
  };

  void mark(std::string marker);
  void inspect_entry(std::string_view window, std::size_t at);
  std::string_view without_trailing_blanks(std::string_view window, std::size_t begin, std::size_t end);

  /// Starts with the end of the piece before, for names that lie across the cut.
  Bytes window_;
  BlankRuns runs_;
  std::vector<std::string> markers_;
};

[[nodiscard]] IoResult<std::vector<std::string>> scan_risky_attachment(const platform::File& file);

}  // namespace tvq::ffi
