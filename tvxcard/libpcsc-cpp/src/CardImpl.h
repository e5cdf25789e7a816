#pragma once

#include "pcsc-cpp/apdu.h"

#include <winscard.h>

#include <cstdint>
#include <map>

namespace pcsc_cpp {

// The PC/SC side of one card connection. Disconnects (leaving the card as it is) when destroyed.
class CardImpl final
{
public:
    CardImpl(SCARDHANDLE handle, DWORD activeProtocol);
    ~CardImpl();
    CardImpl(CardImpl const&) = delete;
    CardImpl& operator=(CardImpl const&) = delete;

    void beginTransaction() const;
    // Ends the transaction; throws the Error classes (the guard drops them).
    void endTransaction() const;

    // Sends raw command bytes and decodes the answer; collects 61xx chains.
    ResponseApdu transmit(byte_vector const& commandBytes) const;

    DWORD activeProtocol() const { return static_cast<DWORD>(ioRequest.dwProtocol); }
    std::map<std::uint8_t, std::uint32_t> const& features() const { return featureTable; }

private:
    ResponseApdu transmitBytes(byte_vector const& commandBytes) const;
    ResponseApdu toResponse(byte_vector buffer, DWORD receivedLength) const;
    void readFeatures();

    SCARDHANDLE cardHandle = 0;
    SCARD_IO_REQUEST ioRequest{};
    std::map<std::uint8_t, std::uint32_t> featureTable;
};

} // namespace pcsc_cpp
