#pragma once

#include <pcsc-cpp/pcsc-cpp.h>

// ISO 7816-4 file-system commands of the tachograph card. The guard arguments only prove that a
// transaction is open.
namespace pcsc_cpp_tvx::fs {

using pcsc_cpp::byte_vector;
using TransactionGuard = pcsc_cpp::SmartCard::TransactionGuard;

// SELECT by application identifier (00 A4 04 0C); std::runtime_error unless 90 00.
void selectAppletOrDF(pcsc_cpp::SmartCard& card, byte_vector const& aid, TransactionGuard& guard);

// SELECT EF under the current DF (00 A4 02 0C); std::runtime_error unless 90 00.
void selectEFUnderDF(pcsc_cpp::SmartCard& card, byte_vector const& fileId, TransactionGuard& guard);

// Exactly `length` bytes of the selected EF, in blocks of at most 255.
byte_vector readEFBinary(pcsc_cpp::SmartCard& card, TransactionGuard& guard, unsigned long length);

// UPDATE BINARY at offset 0 with at most 255 bytes; std::runtime_error unless 90 00.
void updateEFBinary(pcsc_cpp::SmartCard& card, byte_vector const& data, TransactionGuard& guard);

} // namespace pcsc_cpp_tvx::fs
