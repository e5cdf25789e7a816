#pragma once

#include <QString>

#include <vector>

namespace tachyra {

// A first-generation root public key as the decoder takes it: key identifier (8 bytes),
// modulus (128) and exponent (8).
inline constexpr qsizetype kRootKeySize = 144;

// A second-generation root is its self-signed CV certificate (DER); a few hundred bytes.
inline constexpr qsizetype kMaxRootFileSize = 4096;

// The extra trusted roots in a folder (the "roots" folder beside the settings file, where test
// and demo cards put theirs): every file that is a first-generation root key of exactly 144 bytes
// or a second-generation root certificate; others are logged and skipped. A missing folder
// simply adds none.
std::vector<std::vector<unsigned char>> loadExtraRoots(const QString& folder);

} // namespace tachyra
