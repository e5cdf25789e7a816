#include "pcsc-cpp/smartcard.h"

#include "CardImpl.h"
#include "pcsc-cpp/context.h"
#include "pcsc-cpp/errors.h"
#include "utils.h"

#include <reader.h>

#include <stdexcept>

namespace pcsc_cpp {

namespace {

constexpr std::size_t RECEIVE_BUFFER_SIZE = 258; // 256 data bytes and SW1 SW2
// Header length as the macOS framework defines its I/O request (two 32-bit words).
constexpr unsigned long IO_REQUEST_HEADER_LENGTH = 8;
// A card that keeps answering 61xx would otherwise hold the GUI thread forever.
constexpr int MAX_GET_RESPONSE_ROUNDS = 256;

bool isAcceptedSw1(std::uint8_t sw1)
{
    switch (sw1) {
    case 0x90:
    case 0x61:
    case 0x63:
    case 0x64:
    case 0x67:
    case 0x69:
    case 0x6A:
        return true;
    default:
        return false;
    }
}

SCARDHANDLE connectToCard(Context::Handle context, std::string const& readerName,
                          DWORD& activeProtocol)
{
    SCARDHANDLE handle = 0;
    activeProtocol = 0;
    verifyScardResult("SCardConnect",
                      SCardConnect(context, readerName.c_str(), SCARD_SHARE_SHARED,
                                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &activeProtocol),
                      "connectToCard");
    return handle;
}

SmartCard::Protocol convertToSmartCardProtocol(DWORD protocol)
{
    switch (protocol) {
    case SCARD_PROTOCOL_T0:
        return SmartCard::Protocol::T0;
    case SCARD_PROTOCOL_T1:
        return SmartCard::Protocol::T1;
    default:
        throw Error("Invalid card protocol: " + std::to_string(protocol) +
                    locationSuffix("convertToSmartCardProtocol"));
    }
}

} // namespace

CardImpl::CardImpl(SCARDHANDLE handle, DWORD activeProtocol) : cardHandle(handle)
{
    ioRequest.dwProtocol = activeProtocol;
    ioRequest.cbPciLength = IO_REQUEST_HEADER_LENGTH;
    try {
        readFeatures();
    } catch (ScardError const&) {
        // Readers without a feature list are common; nothing in the program needs one.
        featureTable.clear();
    }
}

CardImpl::~CardImpl()
{
    if (cardHandle != 0) {
        SCardDisconnect(cardHandle, SCARD_LEAVE_CARD);
        cardHandle = 0;
    }
}

void CardImpl::readFeatures()
{
    byte_vector buffer(256, 0);
    DWORD returned = 0;
    verifyScardResult("SCardControl",
                      SCardControl(cardHandle, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0,
                                   buffer.data(), static_cast<DWORD>(buffer.size()), &returned),
                      "CardImpl");
    if (returned > buffer.size()) {
        returned = static_cast<DWORD>(buffer.size());
    }
    // Entries are tag, length, value; the value is a big-endian control code.
    for (std::size_t pos = 0; pos + 2 <= returned;) {
        std::uint8_t const tag = buffer[pos];
        std::size_t const length = buffer[pos + 1];
        pos += 2;
        if (pos + length > returned) {
            break;
        }
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < length && i < 4; ++i) {
            code = (code << 8) | buffer[pos + i];
        }
        featureTable[tag] = code;
        pos += length;
    }
}

void CardImpl::beginTransaction() const
{
    verifyScardResult("SCardBeginTransaction", SCardBeginTransaction(cardHandle),
                      "beginTransaction");
}

void CardImpl::endTransaction() const
{
    verifyScardResult("SCardEndTransaction", SCardEndTransaction(cardHandle, SCARD_LEAVE_CARD),
                      "endTransaction");
}

ResponseApdu CardImpl::transmitBytes(byte_vector const& commandBytes) const
{
    byte_vector buffer(RECEIVE_BUFFER_SIZE, 0);
    DWORD receivedLength = static_cast<DWORD>(buffer.size());
    verifyScardResult("SCardTransmit",
                      SCardTransmit(cardHandle, &ioRequest, commandBytes.data(),
                                    static_cast<DWORD>(commandBytes.size()), nullptr, buffer.data(),
                                    &receivedLength),
                      "transmitBytes");
    return toResponse(std::move(buffer), receivedLength);
}

ResponseApdu CardImpl::toResponse(byte_vector buffer, DWORD receivedLength) const
{
    if (receivedLength > buffer.size()) {
        throw Error("SCardTransmit: received more bytes than buffer size" +
                    locationSuffix("toResponse"));
    }
    buffer.resize(receivedLength);
    ResponseApdu response = ResponseApdu::fromBytes(std::move(buffer));
    if (isAcceptedSw1(response.sw1)) {
        return response;
    }
    if (response.sw1 == 0x6C) {
        throw Error("Wrong LE length (SW1=0x6C) in response, please set LE" +
                    locationSuffix("toResponse"));
    }
    throw Error("Error response: '" + bytes2hexstr({response.sw1, response.sw2}) + "', protocol " +
                std::to_string(ioRequest.dwProtocol) + locationSuffix("toResponse"));
}

ResponseApdu CardImpl::transmit(byte_vector const& commandBytes) const
{
    ResponseApdu response = transmitBytes(commandBytes);
    if (response.sw1 != ResponseApdu::MORE_DATA_AVAILABLE) {
        return response;
    }
    byte_vector getResponse{0x00, 0xC0, 0x00, 0x00, 0x00};
    int rounds = 0;
    ResponseApdu part = response;
    while (part.sw1 == ResponseApdu::MORE_DATA_AVAILABLE) {
        if (++rounds > MAX_GET_RESPONSE_ROUNDS) {
            throw Error("GET RESPONSE: card kept announcing more data after " +
                        std::to_string(MAX_GET_RESPONSE_ROUNDS) + " answers" +
                        locationSuffix("readMoreData"));
        }
        getResponse[4] = part.sw2;
        part = transmitBytes(getResponse);
        response.data.insert(response.data.end(), part.data.begin(), part.data.end());
    }
    // The last part's status is the answer's: a chain whose tail failed is not a success, and
    // its data may be cut short.
    if (part.sw1 != ResponseApdu::OK || part.sw2 != 0x00) {
        throw Error("GET RESPONSE: card ended the answer with '" +
                    bytes2hexstr({part.sw1, part.sw2}) + "' after " +
                    std::to_string(response.data.size()) + " bytes" +
                    locationSuffix("readMoreData"));
    }
    response.sw1 = ResponseApdu::OK;
    response.sw2 = 0x00;
    return response;
}

SmartCard::TransactionGuard::TransactionGuard(CardImpl const& card, bool& inProgress)
    : card(card), inProgress(inProgress)
{}

SmartCard::TransactionGuard::~TransactionGuard()
{
    inProgress = false;
    try {
        card.endTransaction();
    } catch (...) {
        // A destructor must not throw; a card that is gone ends the transaction anyway.
    }
}

SmartCard::SmartCard(std::shared_ptr<Context> const& context, std::string const& readerName,
                     byte_vector const& atr)
    : context(context)
{
    if (!context) {
        throw std::invalid_argument("SmartCard: no PC/SC context" + locationSuffix("SmartCard"));
    }
    DWORD activeProtocol = 0;
    SCARDHANDLE const handle = connectToCard(context->handle(), readerName, activeProtocol);
    // From here on the CardImpl disconnects on every way out.
    card = std::make_unique<CardImpl>(handle, activeProtocol);
    cardProtocol = convertToSmartCardProtocol(activeProtocol);
    cardAtr = atr;
    transactionInProgress = false;
}

SmartCard::~SmartCard() = default;

SmartCard::TransactionGuard SmartCard::beginTransaction()
{
    card->beginTransaction();
    transactionInProgress = true;
    return TransactionGuard(*card, transactionInProgress);
}

ResponseApdu SmartCard::transmit(CommandApdu const& command) const
{
    if (!transactionInProgress) {
        throw std::logic_error("Call SmartCard::transmit() inside a transaction" +
                               locationSuffix("transmit"));
    }
    return card->transmit(command.toBytes());
}

} // namespace pcsc_cpp
