#include "tvxcard/fs.h"

#include <algorithm>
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

byte_vector readEFBinary(pcsc_cpp::SmartCard& card, TransactionGuard&, unsigned long length)
{
    return pcsc_cpp::readBinary(card, length, std::min(length, 255UL));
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
