/*
 * Backs the helpers that tests share. Callers get plain results, since what goes wrong ends in
 * `fatal` or in an unchecked `value()` instead of a return value.
 */
#include "support/fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>

#include "tvq/foundation/result.hpp"

namespace tvq::test {

void SeededRandom::fill(MutableByteView out) {
  // Each call reads on from where the last one ended: a fill of 4 bytes and then one of 8 yield
  // stream bytes 0 to 3 and 4 to 11.
  stream_.read(out, position_);
  position_ += out.size();
}

TempDir::TempDir() {
  std::string name = std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) fatal("cannot make a temporary folder");
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

Bytes unhex(std::string_view digits) {
  std::string dense{digits};
  std::erase(dense, ' ');
  return hex::decode(dense).value();
}

Bytes xored(ByteView genuine, ByteView changes) {
  Bytes result = to_bytes(genuine);
  result.resize(std::max(genuine.size(), changes.size()));
  // Where `changes` is longer, its tail meets the added zeros and comes through as it is; where it
  // is shorter, the rest of `genuine` stays.
  std::ranges::transform(changes, result, result.begin(), std::bit_xor<std::uint8_t>{});
  return result;
}

SocketAddress address(std::string_view text) { return SocketAddress::parse(text).value(); }

Bytes read_file(const std::filesystem::path& path) {
  Bytes content(std::filesystem::file_size(path));
  std::ifstream file{path, std::ios::binary};
  if (!file.read(reinterpret_cast<char*>(content.data()), std::ssize(content))) fatal("cannot read " + path.string());
  return content;
}

void write_file(const std::filesystem::path& path, ByteInput content) {
  std::ofstream file{path, std::ios::binary};
  // The flush brings a write error out here; left to the destructor, it would go unnoticed.
  if (!(file << text_of(content) << std::flush)) fatal("cannot write " + path.string());
}

}  // namespace tvq::test
