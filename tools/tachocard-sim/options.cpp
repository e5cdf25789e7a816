#include "options.h"

#include <charconv>
#include <stdexcept>

namespace tachosim {

const char* const usageText =
    "usage: tachocard-sim (--ddd FILE | --synthetic [--surname S] [--first-names F]\n"
    "                      [--card-number N] [--days D] [--write-root FILE])\n"
    "                     [--port P] [--apdu-delay-ms N] [--remove-after N] [--fail HEX=SW]...\n"
    "                     [--t0] [--trace] [--write-ddd FILE]\n"
    "       tachocard-sim (--ddd FILE | --synthetic ...) --offline [--write-ddd FILE]\n"
    "                     [--write-root FILE]\n"
    "       tachocard-sim --help\n"
    "Plays a first-generation tachograph driver card in the virtual PC/SC reader (vpcd).\n"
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
            "--surname, --first-names, --card-number, --days and --write-root need --synthetic");
    if (options.offline && !options.writeDdd && !options.writeRoot)
        throw std::invalid_argument("--offline needs --write-ddd FILE or --write-root FILE");
    return options;
}

} // namespace tachosim
