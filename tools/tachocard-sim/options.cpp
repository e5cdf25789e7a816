#include "options.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace tachosim {

const char* const usageText =
    "usage: tachocard-sim (--ddd FILE | --synthetic [--surname S] [--first-names F]\n"
    "                      [--card-number N] [--days D] [--write-root FILE]\n"
    "                      [--gen2 [--curve C] [--gen2-minimal] [--gen2-without FID]...\n"
    "                       [--gen2-size NAME=N]... [--write-root-g2 FILE]])\n"
    "                     [--port P] [--apdu-delay-ms N] [--remove-after N] [--fail HEX=SW]...\n"
    "                     [--t0] [--trace] [--write-ddd FILE]\n"
    "       tachocard-sim (--ddd FILE | --synthetic ...) --offline [--write-ddd FILE]\n"
    "                     [--write-root FILE]\n"
    "       tachocard-sim --help\n"
    "Plays a tachograph driver card in the virtual PC/SC reader (vpcd).\n"
    "--gen2 adds DF Tachograph_G2 (second generation) with an elliptic-curve test chain;\n"
    "--curve is one of brainpoolP256r1 (default), brainpoolP384r1, brainpoolP512r1,\n"
    "nistP256, nistP384, nistP521. --gen2-minimal leaves out EF Application_Identification_V2\n"
    "and the EFs it sizes (0526..0530), --gen2-without FID one of them (e.g. 0528).\n"
    "--gen2-size sets a record number of DF Tachograph_G2 (events, faults, activity (bytes),\n"
    "vehicles, places, gnss, conditions, units, borders, loads, loadtypes), e.g. loads=3000.\n"
    "--write-root-g2 writes the self-signed certificate of the second-generation test root;\n"
    "without it, --write-root FILE with --gen2 writes it to FILE.g2.\n"
    "--offline writes the --write-ddd and --write-root files at once and exits without\n"
    "connecting to a reader.\n";

namespace {

unsigned long number(const std::string& option, const std::string& text, unsigned long max)
{
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        throw std::invalid_argument(option + " expects a number up to " + std::to_string(max) +
                                    ", got '" + text + "'");
    return value;
}

} // namespace

Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    bool syntheticOnly = false;
    bool gen2Only = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(option + " needs a value");
            return arguments[++i];
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
            return options;
        } else if (option == "--ddd") {
            options.dddFile = value();
        } else if (option == "--synthetic") {
            options.synthetic = true;
        } else if (option == "--surname") {
            options.syntheticOptions.surname = value();
            syntheticOnly = true;
        } else if (option == "--first-names") {
            options.syntheticOptions.firstNames = value();
            syntheticOnly = true;
        } else if (option == "--card-number") {
            options.syntheticOptions.cardNumber = value();
            if (options.syntheticOptions.cardNumber.size() != 16)
                throw std::invalid_argument("--card-number expects 16 characters");
            syntheticOnly = true;
        } else if (option == "--days") {
            options.syntheticOptions.days = static_cast<int>(number(option, value(), 3650));
            syntheticOnly = true;
        } else if (option == "--write-root") {
            options.writeRoot = value();
            syntheticOnly = true;
        } else if (option == "--gen2") {
            options.gen2 = true;
            syntheticOnly = true;
        } else if (option == "--curve") {
            const std::string& name = value();
            const std::optional<Curve> curve = curveByName(name);
            if (!curve)
                throw std::invalid_argument("--curve does not know '" + name + "'");
            options.curve = *curve;
            gen2Only = true;
        } else if (option == "--gen2-minimal") {
            options.syntheticOptions.gen2Without = optionalGen2Efs();
            gen2Only = true;
        } else if (option == "--gen2-without") {
            const std::string& text = value();
            const unsigned long fileId =
                text.size() == 4 ? std::strtoul(text.c_str(), nullptr, 16) : 0;
            if (!optionalGen2Efs().contains(static_cast<unsigned>(fileId)) ||
                text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                std::string optional;
                for (const unsigned id : optionalGen2Efs())
                    optional += (optional.empty() ? "" : ", ") + fileIdHex(id);
                throw std::invalid_argument("--gen2-without expects one of " + optional);
            }
            options.syntheticOptions.gen2Without.insert(static_cast<unsigned>(fileId));
            gen2Only = true;
        } else if (option == "--gen2-size") {
            options.syntheticOptions.gen2Sizes.set(value());
            gen2Only = true;
        } else if (option == "--write-root-g2") {
            options.writeRootG2 = value();
            gen2Only = true;
        } else if (option == "--write-ddd") {
            options.writeDdd = value();
        } else if (option == "--port") {
            options.port = static_cast<unsigned short>(number(option, value(), 65535));
            if (options.port == 0)
                throw std::invalid_argument("--port must not be 0");
        } else if (option == "--apdu-delay-ms") {
            options.apduDelayMs = static_cast<unsigned>(number(option, value(), 60000));
        } else if (option == "--remove-after") {
            options.removeAfter = number(option, value(), 1000000000);
        } else if (option == "--fail") {
            options.behaviour.failRules.push_back(FailRule::parse(value()));
        } else if (option == "--t0") {
            options.behaviour.t0 = true;
        } else if (option == "--offline") {
            options.offline = true;
        } else if (option == "--trace") {
            options.trace = true;
        } else {
            throw std::invalid_argument("unknown option '" + option + "'");
        }
    }
    if (options.synthetic == options.dddFile.has_value())
        throw std::invalid_argument("give exactly one of --ddd FILE and --synthetic");
    if (syntheticOnly && !options.synthetic)
        throw std::invalid_argument(
            "--surname, --first-names, --card-number, --days, --write-root and --gen2 need "
            "--synthetic");
    if (gen2Only && !options.gen2)
        throw std::invalid_argument(
            "--curve, --gen2-minimal, --gen2-without, --gen2-size and --write-root-g2 need --gen2");
    if (options.gen2 && options.writeRoot && !options.writeRootG2)
        options.writeRootG2 = *options.writeRoot + ".g2";
    if (options.offline && !options.writeDdd && !options.writeRoot && !options.writeRootG2)
        throw std::invalid_argument("--offline needs --write-ddd FILE or --write-root FILE");
    return options;
}

} // namespace tachosim
