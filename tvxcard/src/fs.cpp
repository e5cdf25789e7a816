#include "tvxcard/fs.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <stdexcept>

namespace pcsc_cpp_tvx::fs {

namespace {

std::string statusText(pcsc_cpp::ResponseApdu const& response)
{
    return "SW1: 0x" + pcsc_cpp::bytes2hexstr({response.sw1}) + ", SW2: 0x" +
           pcsc_cpp::bytes2hexstr({response.sw2});
}

} // namespace

void selectAppletOrDF(pcsc_cpp::SmartCard& card, byte_vector const& aid, TransactionGuard&)
{
    pcsc_cpp::CommandApdu const select{
        0x00, 0xA4, 0x04, 0x0C, pcsc_cpp::CommandApdu::LE_NOT_PRESENT, aid};
    pcsc_cpp::ResponseApdu const response = card.transmit(select);
    if (!response.isOK()) {
        throw std::runtime_error("pcsc_cpp_tvx::fs::selectApplet(): Failed to select Applet: "
                                 "Smartcard returned error (" +
                                 statusText(response) + ")");
    }
}

void selectEFUnderDF(pcsc_cpp::SmartCard& card, byte_vector const& fileId, TransactionGuard&)
{
    pcsc_cpp::CommandApdu const select{
        0x00, 0xA4, 0x02, 0x0C, pcsc_cpp::CommandApdu::LE_NOT_PRESENT, fileId};
    pcsc_cpp::ResponseApdu const response = card.transmit(select);
    if (!response.isOK()) {
        throw std::runtime_error("pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: "
                                 "Smartcard returned error (" +
                                 statusText(response) +
                                 ", bytes: " + pcsc_cpp::bytes2hexstr(response.toBytes()) + ")");
    }
}

bool trySelectAppletOrDF(pcsc_cpp::SmartCard& card, byte_vector const& aid, TransactionGuard&)
{
    pcsc_cpp::CommandApdu const select{
        0x00, 0xA4, 0x04, 0x0C, pcsc_cpp::CommandApdu::LE_NOT_PRESENT, aid};
    std::string const what = "pcsc_cpp_tvx::fs::trySelectAppletOrDF(): DF " +
                             pcsc_cpp::bytes2hexstr(aid) + " taken as absent: ";
    try {
        pcsc_cpp::ResponseApdu const response = card.transmit(select);
        if (!response.isOK() && !(response.sw1 == 0x6A && response.sw2 == 0x82)) {
            // Not the plain "not found": left in the log, as it decides what is downloaded.
            std::cerr << what << statusText(response) << std::endl;
        }
        return response.isOK();
    } catch (pcsc_cpp::ScardError const&) {
        throw; // the card or the service is gone
    } catch (pcsc_cpp::Error const& error) {
        // A status the PC/SC layer refuses (6D 00, 6E 00, ...): an older card that does not
        // know the command this way holds no such application either.
        std::cerr << what << error.what() << std::endl;
        return false;
    }
}

bool selectEFUnderDFIfPresent(pcsc_cpp::SmartCard& card, byte_vector const& fileId,
                              TransactionGuard&)
{
    pcsc_cpp::CommandApdu const select{
        0x00, 0xA4, 0x02, 0x0C, pcsc_cpp::CommandApdu::LE_NOT_PRESENT, fileId};
    pcsc_cpp::ResponseApdu const response = card.transmit(select);
    if (response.sw1 == 0x6A && response.sw2 == 0x82) {
        return false;
    }
    if (!response.isOK()) {
        throw std::runtime_error("pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF " +
                                 pcsc_cpp::bytes2hexstr(fileId) + ": Smartcard returned error (" +
                                 statusText(response) +
                                 ", bytes: " + pcsc_cpp::bytes2hexstr(response.toBytes()) + ")");
    }
    return true;
}

byte_vector readEFBinary(pcsc_cpp::SmartCard& card, TransactionGuard&, unsigned long length)
{
    return pcsc_cpp::readBinary(card, length, std::min(length, 255UL));
}

namespace {

constexpr unsigned long MAX_SHORT_OFFSET = 0x7FFF;
constexpr unsigned long MAX_BLOCK = 255;
// The odd instruction's answer carries 53 81 NN before the data: 253 data bytes fill the 258
// bytes an answer may have.
constexpr unsigned long MAX_WRAPPED_BLOCK = 253;

std::string readError(unsigned long offset, std::string const& what)
{
    return "pcsc_cpp_tvx::fs::readEFBinaryRange(): READ BINARY at offset " +
           std::to_string(offset) + ": " + what;
}

// One block with the offset in P1-P2; exactly `length` bytes or an error.
byte_vector readShortOffset(pcsc_cpp::SmartCard& card, unsigned long offset, unsigned long length)
{
    pcsc_cpp::CommandApdu const command{0x00,
                                        0xB0,
                                        static_cast<std::uint8_t>(offset >> 8),
                                        static_cast<std::uint8_t>(offset & 0xFF),
                                        static_cast<std::uint16_t>(length),
                                        {}};
    pcsc_cpp::ResponseApdu const response = card.transmit(command);
    if (!response.isOK() || response.data.size() != length) {
        throw std::runtime_error(readError(offset, "expected " + std::to_string(length) +
                                                       " bytes, card answered " +
                                                       std::to_string(response.data.size()) +
                                                       " bytes (" + statusText(response) + ")"));
    }
    return response.data;
}

// One block with the odd instruction: the data of the 53 object the card answers, at least one
// and at most `length` bytes (cards differ in whether Le counts the wrapper).
byte_vector readOddInstruction(pcsc_cpp::SmartCard& card, unsigned long offset,
                               unsigned long length)
{
    pcsc_cpp::CommandApdu const command{0x00,
                                        0xB1,
                                        0x00,
                                        0x00,
                                        static_cast<std::uint16_t>(length),
                                        {0x54, 0x02, static_cast<unsigned char>(offset >> 8),
                                         static_cast<unsigned char>(offset & 0xFF)}};
    pcsc_cpp::ResponseApdu const response = card.transmit(command);
    if (!response.isOK()) {
        throw std::runtime_error(readError(offset, "card refused (" + statusText(response) + ")"));
    }
    byte_vector const& answer = response.data;
    std::size_t header = 0;
    std::size_t valueLength = 0;
    if (answer.size() >= 2 && answer[0] == 0x53 && answer[1] < 0x80) {
        header = 2;
        valueLength = answer[1];
    } else if (answer.size() >= 3 && answer[0] == 0x53 && answer[1] == 0x81) {
        header = 3;
        valueLength = answer[2];
    } else {
        throw std::runtime_error(
            readError(offset, "answer is no data object 53: " + pcsc_cpp::bytes2hexstr(answer)));
    }
    if (header + valueLength != answer.size() || valueLength == 0 || valueLength > length) {
        throw std::runtime_error(
            readError(offset, "data object 53 of " + std::to_string(valueLength) +
                                  " bytes in an answer of " + std::to_string(answer.size()) +
                                  " bytes, asked for " + std::to_string(length)));
    }
    return byte_vector(answer.begin() + static_cast<long>(header), answer.end());
}

} // namespace

byte_vector readEFBinaryRange(pcsc_cpp::SmartCard& card, TransactionGuard&, unsigned long offset,
                              unsigned long length)
{
    if (offset + length > 0x10000) {
        throw std::invalid_argument(
            readError(offset, std::to_string(length) + " bytes reach beyond 65535"));
    }
    byte_vector result;
    result.reserve(length);
    unsigned long position = offset;
    unsigned long const end = offset + length;
    while (position < end) {
        byte_vector const block =
            position <= MAX_SHORT_OFFSET
                ? readShortOffset(card, position, std::min(end - position, MAX_BLOCK))
                : readOddInstruction(card, position, std::min(end - position, MAX_WRAPPED_BLOCK));
        result.insert(result.end(), block.begin(), block.end());
        position += block.size();
    }
    return result;
}

void updateEFBinary(pcsc_cpp::SmartCard& card, byte_vector const& data, TransactionGuard&)
{
    if (data.size() >= 256) {
        throw std::runtime_error("pcsc_cpp_tvx::fs::updateEFBinary(): Failed to update EF: Data "
                                 "longer than 255 bytes not yet supported");
    }
    pcsc_cpp::CommandApdu const update{
        0x00, 0xD6, 0x00, 0x00, pcsc_cpp::CommandApdu::LE_NOT_PRESENT, data};
    pcsc_cpp::ResponseApdu const response = card.transmit(update);
    if (!response.isOK()) {
        throw std::runtime_error("pcsc_cpp_tvx::fs::updateEFBinary(): Failed to update EF: "
                                 "Smartcard returned error (" +
                                 statusText(response) + ")");
    }
}

} // namespace pcsc_cpp_tvx::fs
