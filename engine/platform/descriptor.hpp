/*
 * Closes a file descriptor when its single owner goes away; ownership can be moved but not copied.
 */
#pragma once

#include <utility>

#include <unistd.h>

namespace tvq::platform {

/// Owns a file descriptor; a negative one stands for none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

  // The old descriptor is swapped into the parameter and closed when that is destroyed.
  Descriptor& operator=(Descriptor other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }

  ~Descriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }

  [[nodiscard]] int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

}  // namespace tvq::platform
