// libFuzzer entry: any bytes through the whole decoder, JSON included. A DecodeError is a
// correct answer; a crash, a sanitizer report, a hang or a leak is not.
//
// DDD_FUZZ_ROOTS may name a folder of trusted roots (the seed tool writes those of its seeds):
// with them, mutated files reach the signature and certificate checks behind a known root
// instead of stopping at an unknown one.

#include <ddd/ddd.h>
#include <ddd/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

ddd::DecodeOptions withRoots;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* folder = std::getenv("DDD_FUZZ_ROOTS");
    if (folder == nullptr || *folder == '\0')
        return 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<unsigned char> root{std::istreambuf_iterator<char>(in), {}};
        if (ddd::rootProblem(root).empty())
            withRoots.extraRoots.push_back(std::move(root));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        // Both ways a chain can end: one input in four behind the known roots (signature and
        // certificate checks), the others at an unknown root.
        const ddd::Document document =
            ddd::decode({data, size}, size % 4 == 0 ? withRoots : ddd::DecodeOptions{});
        (void)ddd::toJson(document, size % 2 == 0);
    } catch (const ddd::DecodeError&) {
    }
    return 0;
}
