#pragma once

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
  void mark(std::string marker);
  void inspect_entry(ByteView from_header);

  /// Starts with the end of the piece before, for names that lie across the cut.
  Bytes window_;
  std::vector<std::string> markers_;
};

[[nodiscard]] IoResult<std::vector<std::string>> scan_risky_attachment(const platform::File& file);

}  // namespace tvq::ffi
