#pragma once

namespace ddd::detail {

// The European root public key of the first generation (decoder/keys/EC_PK.bin): key
// identifier 8 bytes, modulus 128, exponent 8.
extern const unsigned char kEuropeanRootKey[144];

} // namespace ddd::detail
