#pragma once

// The engine's only door to cryptography. Every primitive comes from a library; these fix how it is fed.
#include "tvq/foundation/crypto/aead.hpp"   // IWYU pragma: export
#include "tvq/foundation/crypto/curve.hpp"  // IWYU pragma: export
#include "tvq/foundation/crypto/hash.hpp"   // IWYU pragma: export
#include "tvq/foundation/crypto/kdf.hpp"    // IWYU pragma: export
#include "tvq/foundation/crypto/pq.hpp"     // IWYU pragma: export
