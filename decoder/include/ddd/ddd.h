#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ddd {

// Input that cannot be decoded at all (no record sequence, not a driver-card download).
class DecodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct JsonOptions
{
    bool pretty = false;
    // Extra trusted roots besides the built-in European root: first-generation root keys (144
    // bytes: key id 8, modulus 128, exponent 8) or second-generation root certificates (DER CV
    // certificate, 7F 21 ...). ddd/document.h has rootProblem() to check one beforehand.
    std::vector<std::vector<unsigned char>> extraRoots;
};

// The DDD file decoded into the JSON text documented in decoder/JSON.md. Throws DecodeError for
// undecodable input; damaged-but-partly-readable input gives a result with "Warnings".
// An extra root that is neither kind is the caller's mistake: std::invalid_argument.
// ddd/document.h has the same decoding as structures.
std::string decodeToJson(std::span<const unsigned char> file, const JsonOptions& options = {});

} // namespace ddd
