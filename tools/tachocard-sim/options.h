#pragma once

#include "card.h"
#include "synthetic.h"

#include <optional>
#include <string>
#include <vector>

namespace tachosim {

struct Options
{
    std::optional<std::string> dddFile;
    bool synthetic = false;
    SyntheticOptions syntheticOptions;
    std::optional<std::string> writeRoot;
    bool gen2 = false;
    Curve curve = Curve::BrainpoolP256r1;
    std::optional<std::string> writeRootG2;
    std::optional<std::string> writeDdd;
    unsigned short port = 35963;
    unsigned apduDelayMs = 0;
    std::optional<unsigned long> removeAfter;
    CardBehaviour behaviour;
    bool trace = false;
    // Write the --write-ddd and --write-root files and exit without a reader.
    bool offline = false;
    bool help = false;
};

// Throws std::invalid_argument with a message fit for the user.
Options parseOptions(const std::vector<std::string>& arguments);
extern const char* const usageText;

} // namespace tachosim
