#pragma once

#include "apdu.h"
#include "flag-set.h"

#include <memory>
#include <string>
#include <vector>

namespace pcsc_cpp {

class Context;

// A snapshot of one reader taken by listReaders(); never refreshed.
struct Reader
{
    // The value is the bit index in flag_set; names are those of statusString().
    enum class Status
    {
        UNAWARE,     // the event state had no bit at all
        PCSC_IGNORE, // SCARD_STATE_IGNORE
        CHANGED,
        UNKNOWN,
        UNAVAILABLE,
        EMPTY,
        PRESENT,
        ATRMATCH,
        EXCLUSIVE,
        INUSE,
        MUTE,
        UNPOWERED,
        _ // number of flags
    };

    Reader(std::shared_ptr<Context> ctx, std::string name, byte_vector cardAtr,
           flag_set<Status> status);

    // Names of the set flags in ascending order joined by ",": "PRESENT,INUSE"; empty if none.
    std::string statusString() const;
    bool isCardPresent() const { return status.test(Status::PRESENT); }

    std::string name;
    byte_vector cardAtr;
    flag_set<Status> status;
    std::shared_ptr<Context> ctx;
};

// The name of one status flag, as statusString() writes it.
char const* statusName(Reader::Status status);

// One snapshot per reader in the service's order, taken in a fresh context; empty when the
// service reports no readers. Throws ScardServiceNotRunningError and the other Error classes.
std::vector<Reader> listReaders();

} // namespace pcsc_cpp
