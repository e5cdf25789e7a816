#include "pcsc-cpp/context.h"
#include "pcsc-cpp/errors.h"
#include "pcsc-cpp/reader.h"
#include "utils.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pcsc_cpp {

namespace {

struct StateBit
{
    Reader::Status status;
    DWORD mask;
};

constexpr std::array<StateBit, 11> STATE_BITS{{
    {Reader::Status::PCSC_IGNORE, SCARD_STATE_IGNORE},
    {Reader::Status::CHANGED, SCARD_STATE_CHANGED},
    {Reader::Status::UNKNOWN, SCARD_STATE_UNKNOWN},
    {Reader::Status::UNAVAILABLE, SCARD_STATE_UNAVAILABLE},
    {Reader::Status::EMPTY, SCARD_STATE_EMPTY},
    {Reader::Status::PRESENT, SCARD_STATE_PRESENT},
    {Reader::Status::ATRMATCH, SCARD_STATE_ATRMATCH},
    {Reader::Status::EXCLUSIVE, SCARD_STATE_EXCLUSIVE},
    {Reader::Status::INUSE, SCARD_STATE_INUSE},
    {Reader::Status::MUTE, SCARD_STATE_MUTE},
    {Reader::Status::UNPOWERED, SCARD_STATE_UNPOWERED},
}};

constexpr std::array<char const*, 12> STATUS_NAMES{
    "UNAWARE", "PCSC_IGNORE", "CHANGED",   "UNKNOWN", "UNAVAILABLE", "EMPTY",
    "PRESENT", "ATRMATCH",    "EXCLUSIVE", "INUSE",   "MUTE",        "UNPOWERED",
};

flag_set<Reader::Status> toStatus(DWORD eventState)
{
    flag_set<Reader::Status> status;
    if (eventState == SCARD_STATE_UNAWARE) {
        status.set(Reader::Status::UNAWARE);
        return status;
    }
    // The upper bits carry the service's event counter and are not state.
    for (StateBit const& bit : STATE_BITS) {
        if (eventState & bit.mask) {
            status.set(bit.status);
        }
    }
    return status;
}

std::vector<std::string> updateReaderNamesBuffer(Context const& context)
{
    DWORD length = 0;
    verifyScardResult("SCardListReaders",
                      SCardListReaders(context.handle(), nullptr, nullptr, &length),
                      "updateReaderNamesBuffer");
    if (length == 0) {
        return {};
    }
    std::vector<char> buffer(length, '\0');
    verifyScardResult("SCardListReaders",
                      SCardListReaders(context.handle(), nullptr, buffer.data(), &length),
                      "updateReaderNamesBuffer");
    std::size_t const used = std::min<std::size_t>(length, buffer.size());

    // A multi-string: names ended by NUL, the list ended by an empty name. Never read past the
    // buffer, even when the service forgot the final terminator.
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < used && buffer[pos] != '\0') {
        auto const end = std::find(buffer.begin() + static_cast<long>(pos),
                                   buffer.begin() + static_cast<long>(used), '\0');
        names.emplace_back(buffer.begin() + static_cast<long>(pos), end);
        pos = static_cast<std::size_t>(end - buffer.begin()) + 1;
    }
    return names;
}

std::vector<Reader> getReaderStates(std::shared_ptr<Context> const& context,
                                    std::vector<std::string> const& names)
{
    std::vector<SCARD_READERSTATE> states(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        states[i] = SCARD_READERSTATE{};
        states[i].szReader = names[i].c_str();
        states[i].pvUserData = nullptr;
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
        states[i].dwEventState = 0;
        states[i].cbAtr = 0;
    }
    verifyScardResult("SCardGetStatusChange",
                      SCardGetStatusChange(context->handle(), 0, states.data(),
                                           static_cast<DWORD>(states.size())),
                      "getReaderStates");

    std::vector<Reader> readers;
    readers.reserve(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        auto const atrLength = std::min<std::size_t>(states[i].cbAtr, sizeof(states[i].rgbAtr));
        byte_vector atr(states[i].rgbAtr, states[i].rgbAtr + atrLength);
        readers.emplace_back(context, names[i], std::move(atr),
                             toStatus(static_cast<DWORD>(states[i].dwEventState)));
    }
    return readers;
}

} // namespace

Reader::Reader(std::shared_ptr<Context> ctx, std::string name, byte_vector cardAtr,
               flag_set<Status> status)
    : name(std::move(name)), cardAtr(std::move(cardAtr)), status(std::move(status)),
      ctx(std::move(ctx))
{}

char const* statusName(Reader::Status status)
{
    auto const index = static_cast<std::size_t>(status);
    return index < STATUS_NAMES.size() ? STATUS_NAMES[index] : "";
}

std::string Reader::statusString() const
{
    std::string text;
    for (std::size_t i = 0; i < STATUS_NAMES.size(); ++i) {
        if (status.test(static_cast<Status>(i))) {
            if (!text.empty()) {
                text += ',';
            }
            text += STATUS_NAMES[i];
        }
    }
    return text;
}

std::vector<Reader> listReaders()
{
    auto context = std::make_shared<Context>();
    try {
        std::vector<std::string> const names = updateReaderNamesBuffer(*context);
        if (names.empty()) {
            return {};
        }
        return getReaderStates(context, names);
    } catch (ScardNoReadersError const&) {
        return {};
    }
}

} // namespace pcsc_cpp
