// libFuzzer entry: any bytes through the whole decoder, JSON included. A DecodeError is a
// correct answer; a crash, a sanitizer report, a hang or a leak is not.

#include <ddd/ddd.h>
#include <ddd/document.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const ddd::Document document = ddd::decode({data, size});
        (void)ddd::toJson(document, size % 2 == 0);
    } catch (const ddd::DecodeError&) {
    }
    return 0;
}
