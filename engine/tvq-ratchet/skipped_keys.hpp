#pragma once

#include <map>

#include "tvq/foundation/secret.hpp"

namespace tvq {

/// The key of a message that a later one overtook.
struct SkippedKey {
  Secret<32> header_key;
  std::uint32_t number = 0;
  Secret<32> seed;
};

/// Keys kept for messages that may still come. The oldest give way when there are too many.
class SkippedKeys {
 public:
  static constexpr std::size_t capacity = 2000;

  void insert(const SkippedKey& key);
  void erase(const Secret<32>& header_key, std::uint32_t number);
  [[nodiscard]] const Secret<32>* find(const Secret<32>& header_key, std::uint32_t number) const;

  /// Each once.
  [[nodiscard]] std::vector<Secret<32>> header_keys() const;

  [[nodiscard]] std::size_t size() const { return by_age_.size(); }

  template <class Visit>
  void for_each_oldest_first(Visit visit) const {
    for (const auto& [age, key] : by_age_) visit(key);
  }

 private:
  struct ByteOrder {
    bool operator()(const Secret<32>& a, const Secret<32>& b) const { return text_of(a) < text_of(b); }
  };

  std::map<std::uint64_t, SkippedKey> by_age_;
  std::map<Secret<32>, std::map<std::uint32_t, std::uint64_t>, ByteOrder> ages_;  // By header key, then by number.
  std::uint64_t next_age_ = 0;
};

}  // namespace tvq
