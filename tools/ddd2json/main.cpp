// ddd2json: decodes a driver-card download (DDD file) into JSON on standard output.

#include <ddd/ddd.h>
#include <ddd/document.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const kUsageText =
    "usage: ddd2json [--pretty] [--root KEYFILE]... FILE|-\n"
    "Decodes a driver-card download (DDD file, '-' for standard input) of a first- or\n"
    "second-generation card into JSON on standard output, with the verdict on its certificate\n"
    "chains and signatures.\n"
    "  --pretty        indent the JSON\n"
    "  --root KEYFILE  trust this root besides the European root (repeatable): a 144-byte\n"
    "                  first-generation root public key, or a second-generation root\n"
    "                  certificate (CV certificate, DER)\n"
    "  --help          show this text\n"
    "Exit status: 0 decoded, 1 not decodable or not readable, 2 wrong usage.\n";

constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024; // a card download is a few hundred KiB

enum Exit
{
    kExitDecoded = 0,
    kExitUndecodable = 1,
    kExitUsage = 2
};

// Reads at most kMaxFileBytes + 1 bytes, so that a huge input is refused without being held.
bool readAll(std::istream& in, std::vector<unsigned char>& out)
{
    out.clear();
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.insert(out.end(), buffer, buffer + in.gcount());
        if (out.size() > kMaxFileBytes)
            return false;
    }
    return !in.bad();
}

int usageError(const std::string& message)
{
    std::cerr << "ddd2json: " << message << "\n" << kUsageText;
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    ddd::JsonOptions options;
    std::string input;
    bool haveInput = false;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsageText;
            return kExitDecoded;
        } else if (argument == "--pretty") {
            options.pretty = true;
        } else if (argument == "--root") {
            if (i + 1 >= arguments.size())
                return usageError("--root needs a key file");
            std::ifstream file(arguments[++i], std::ios::binary);
            std::vector<unsigned char> key;
            if (!file || !readAll(file, key))
                return usageError("cannot read root key file " + arguments[i]);
            if (const std::string problem = ddd::rootProblem(key); !problem.empty())
                return usageError("root key file " + arguments[i] + " is " + problem);
            options.extraRoots.push_back(std::move(key));
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usageError("unknown option " + argument);
        } else if (haveInput) {
            return usageError("give exactly one FILE");
        } else {
            input = argument;
            haveInput = true;
        }
    }
    if (!haveInput)
        return usageError("give a FILE, or - for standard input");

    std::vector<unsigned char> bytes;
    bool readable = false;
    if (input == "-") {
        readable = readAll(std::cin, bytes);
    } else {
        std::ifstream file(input, std::ios::binary);
        readable = file && readAll(file, bytes);
    }
    if (!readable) {
        std::cerr << "ddd2json: cannot read " << (input == "-" ? "standard input" : input)
                  << (bytes.size() > kMaxFileBytes ? ": larger than a card download can be" : "")
                  << "\n";
        return kExitUndecodable;
    }
    try {
        const std::string json = ddd::decodeToJson(bytes, options);
        std::fwrite(json.data(), 1, json.size(), stdout);
        if (!options.pretty)
            std::fputc('\n', stdout);
        if (std::fflush(stdout) != 0) {
            std::perror("ddd2json: writing standard output");
            return kExitUndecodable;
        }
    } catch (const ddd::DecodeError& error) {
        std::cerr << "ddd2json: " << error.what() << "\n";
        return kExitUndecodable;
    }
    return kExitDecoded;
}
