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

// SELECT by application identifier, for a probe: true for 90 00, false for any other status;
// only a failure of the connection (pcsc_cpp::ScardError) is thrown.
bool trySelectAppletOrDF(pcsc_cpp::SmartCard& card, byte_vector const& aid,
                         TransactionGuard& guard);

// SELECT EF for an EF the card may lack: false when the card answers 6A 82 (file not found),
// std::runtime_error for any other status but 90 00.
bool selectEFUnderDFIfPresent(pcsc_cpp::SmartCard& card, byte_vector const& fileId,
                              TransactionGuard& guard);

// Exactly `length` bytes of the selected EF, in blocks of at most 255.
byte_vector readEFBinary(pcsc_cpp::SmartCard& card, TransactionGuard& guard, unsigned long length);

// Exactly `length` bytes of the selected EF from `offset` on, in blocks of at most 255: READ
// BINARY with the offset in P1-P2 (00 B0) where the block starts at or below 7FFF, beyond that
// the odd instruction (00 B1) with an offset data object (54 02 offset) and the data wrapped in
// a discretionary data object (53). The whole range must lie below 65536. std::runtime_error for
// any answer that is not exactly the asked-for bytes.
byte_vector readEFBinaryRange(pcsc_cpp::SmartCard& card, TransactionGuard& guard,
                              unsigned long offset, unsigned long length);

// UPDATE BINARY at offset 0 with at most 255 bytes; std::runtime_error unless 90 00.
void updateEFBinary(pcsc_cpp::SmartCard& card, byte_vector const& data, TransactionGuard& guard);

} // namespace pcsc_cpp_tvx::fs
