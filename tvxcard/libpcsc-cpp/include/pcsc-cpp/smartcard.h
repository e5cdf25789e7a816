#pragma once

#include "apdu.h"

#include <memory>
#include <string>

namespace pcsc_cpp {

class CardImpl;
class Context;

// One connection to the card in a reader, opened in shared mode. Every transmit() must happen
// while a TransactionGuard of this card is alive.
class SmartCard final
{
public:
    enum class Protocol
    {
        T0,
        T1
    };

    // Ends the PC/SC transaction when destroyed; never throws.
    class TransactionGuard final
    {
    public:
        TransactionGuard(CardImpl const& card, bool& inProgress);
        ~TransactionGuard();
        TransactionGuard(TransactionGuard const&) = delete;
        TransactionGuard& operator=(TransactionGuard const&) = delete;
        TransactionGuard(TransactionGuard&&) = delete;
        TransactionGuard& operator=(TransactionGuard&&) = delete;

    private:
        CardImpl const& card;
        bool& inProgress;
    };

    // Connects (T0 or T1) and keeps the context alive as long as the connection.
    SmartCard(std::shared_ptr<Context> const& context, std::string const& readerName,
              byte_vector const& atr);
    ~SmartCard();
    SmartCard(SmartCard const&) = delete;
    SmartCard& operator=(SmartCard const&) = delete;
    SmartCard(SmartCard&&) = delete;
    SmartCard& operator=(SmartCard&&) = delete;

    TransactionGuard beginTransaction();

    // Sends one command and returns the whole answer, collecting 61xx chains with GET RESPONSE.
    // Answers whose SW1 is 90, 61, 63, 64, 67, 69 or 6A are returned; others are thrown.
    ResponseApdu transmit(CommandApdu const& command) const;

    Protocol protocol() const { return cardProtocol; }
    byte_vector const& atr() const { return cardAtr; }
    bool isTransactionInProgress() const { return transactionInProgress; }

private:
    // pcsc-lite invalidates every card handle of a context when the context is released, so
    // the connection keeps its context alive; declared first, it outlives the card handle.
    std::shared_ptr<Context> context;
    std::unique_ptr<CardImpl> card;
    Protocol cardProtocol = Protocol::T1;
    byte_vector cardAtr;
    bool transactionInProgress = false;
};

// Reads `length` bytes of the selected EF with READ BINARY in blocks of `blockLength` (1..255);
// throws pcsc_cpp::Error "readBinary(): Invalid length: ..." unless exactly `length` came back.
byte_vector readBinary(SmartCard const& card, unsigned long length, unsigned long blockLength);

} // namespace pcsc_cpp
