#include "ddd/ddd.h"

namespace ddd {

std::string decodeToJson(std::span<const unsigned char>, const JsonOptions&)
{
    throw DecodeError("decoder not implemented yet");
}

} // namespace ddd
