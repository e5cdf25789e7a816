// The PC/SC C functions of the fake service, and the state the tests script.
#include "fakepcsc.h"

#include <winscard.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace fakepcsc {

static_assert(rc::NO_SERVICE == SCARD_E_NO_SERVICE && rc::REMOVED_CARD == SCARD_W_REMOVED_CARD &&
              rc::NO_READERS_AVAILABLE == SCARD_E_NO_READERS_AVAILABLE &&
              rc::INSUFFICIENT_BUFFER == SCARD_E_INSUFFICIENT_BUFFER);
static_assert(state::PRESENT == SCARD_STATE_PRESENT && state::INUSE == SCARD_STATE_INUSE &&
              state::UNPOWERED == SCARD_STATE_UNPOWERED);

namespace {

struct ReaderSlot
{
    std::string name;
    bool hasCard = false;
    Bytes atr;
    std::shared_ptr<Card> card;
    unsigned long activeProtocol = protocol::T1;
    unsigned long cardGeneration = 0; // changes with every insertion and removal
    unsigned long eventCounter = 0;
    unsigned long extraFlags = 0;
    std::optional<unsigned long> eventStateOverride;
};

struct Connection
{
    std::string reader;
    unsigned long cardGeneration = 0;
    unsigned long transactions = 0;
};

struct Injection
{
    Call call;
    long code;
    unsigned skip;
    unsigned times;
};

struct State
{
    bool serviceRunning = true;
    bool nullContext = false;
    bool noReadersIsError = true;
    std::vector<ReaderSlot> readers;
    Bytes featureList;
    std::vector<Injection> injections;
    std::optional<unsigned long> receivedLengthOverride;
    std::function<void(Call)> hook;

    std::map<long, bool> contexts;
    std::map<long, Connection> connections;
    long nextHandle = 0x1000;
    std::map<Call, unsigned long> counts;
    std::vector<Bytes> transmitted;
    std::optional<ConnectArgs> lastConnect;
    std::optional<std::pair<unsigned long, unsigned long>> lastSendHeader;
    std::optional<unsigned long> lastDisconnectDisposition;
    std::optional<unsigned long> lastEndTransactionDisposition;
    std::optional<unsigned long> lastControlCode;
    std::optional<unsigned long> lastScope;
    std::optional<unsigned long> lastStatusTimeout;
};

std::recursive_mutex& mutex()
{
    static std::recursive_mutex m;
    return m;
}

State& fake()
{
    static State s;
    return s;
}

ReaderSlot* findReader(std::string const& name)
{
    for (ReaderSlot& reader : fake().readers) {
        if (reader.name == name) {
            return &reader;
        }
    }
    return nullptr;
}

// Counts the call, runs the hook and answers an injected result if one is due.
std::optional<long> enter(Call call)
{
    std::function<void(Call)> hook;
    {
        std::lock_guard lock(mutex());
        hook = fake().hook;
    }
    if (hook) {
        hook(call);
    }
    std::lock_guard lock(mutex());
    ++fake().counts[call];
    std::optional<long> result;
    for (Injection& injection : fake().injections) {
        if (injection.call != call || injection.times == 0) {
            continue;
        }
        if (injection.skip > 0) {
            --injection.skip;
        } else if (!result) {
            if (injection.times != ALWAYS) {
                --injection.times;
            }
            result = injection.code;
        }
    }
    return result;
}

unsigned long computedEventState(ReaderSlot const& reader)
{
    if (reader.eventStateOverride) {
        return *reader.eventStateOverride;
    }
    unsigned long bits = reader.hasCard ? state::PRESENT : state::EMPTY;
    if (reader.hasCard) {
        for (auto const& [handle, connection] : fake().connections) {
            if (connection.reader == reader.name &&
                connection.cardGeneration == reader.cardGeneration) {
                bits |= state::INUSE;
                break;
            }
        }
    }
    bits |= reader.extraFlags;
    // Asked with UNAWARE, every state is a change; pcsc-lite puts its event counter on top.
    return bits | state::CHANGED | ((reader.eventCounter & 0xFFFF) << 16);
}

// The connection's card if it is still there, else the result code the call gets.
long checkConnection(SCARDHANDLE handle, ReaderSlot** readerOut = nullptr)
{
    auto const found = fake().connections.find(handle);
    if (found == fake().connections.end()) {
        return SCARD_E_INVALID_HANDLE;
    }
    ReaderSlot* reader = findReader(found->second.reader);
    if (!reader) {
        return SCARD_E_READER_UNAVAILABLE;
    }
    if (!reader->hasCard || reader->cardGeneration != found->second.cardGeneration) {
        return SCARD_W_REMOVED_CARD;
    }
    if (readerOut) {
        *readerOut = reader;
    }
    return SCARD_S_SUCCESS;
}

} // namespace

char const* callName(Call call)
{
    switch (call) {
    case Call::EstablishContext:
        return "SCardEstablishContext";
    case Call::ReleaseContext:
        return "SCardReleaseContext";
    case Call::ListReaders:
        return "SCardListReaders";
    case Call::GetStatusChange:
        return "SCardGetStatusChange";
    case Call::Connect:
        return "SCardConnect";
    case Call::Disconnect:
        return "SCardDisconnect";
    case Call::BeginTransaction:
        return "SCardBeginTransaction";
    case Call::EndTransaction:
        return "SCardEndTransaction";
    case Call::Transmit:
        return "SCardTransmit";
    case Call::Control:
        return "SCardControl";
    }
    return "?";
}

void reset()
{
    std::lock_guard lock(mutex());
    fake() = State{};
}

void setServiceRunning(bool running)
{
    std::lock_guard lock(mutex());
    fake().serviceRunning = running;
}

void setNullContextHandle(bool on)
{
    std::lock_guard lock(mutex());
    fake().nullContext = on;
}

void setNoReadersIsError(bool on)
{
    std::lock_guard lock(mutex());
    fake().noReadersIsError = on;
}

void addReader(std::string const& name)
{
    std::lock_guard lock(mutex());
    if (!findReader(name)) {
        ReaderSlot reader;
        reader.name = name;
        fake().readers.push_back(reader);
    }
}

void removeReader(std::string const& name)
{
    std::lock_guard lock(mutex());
    auto& readers = fake().readers;
    readers.erase(std::remove_if(readers.begin(), readers.end(),
                                 [&](ReaderSlot const& r) { return r.name == name; }),
                  readers.end());
}

void insertCard(std::string const& reader, Bytes atr, std::shared_ptr<Card> card,
                unsigned long activeProtocol)
{
    std::lock_guard lock(mutex());
    addReader(reader);
    ReaderSlot& slot = *findReader(reader);
    slot.hasCard = true;
    slot.atr = std::move(atr);
    slot.card = std::move(card);
    slot.activeProtocol = activeProtocol;
    ++slot.cardGeneration;
    ++slot.eventCounter;
}

void removeCard(std::string const& reader)
{
    std::lock_guard lock(mutex());
    if (ReaderSlot* slot = findReader(reader); slot && slot->hasCard) {
        slot->hasCard = false;
        slot->atr.clear();
        slot->card.reset();
        ++slot->cardGeneration;
        ++slot->eventCounter;
    }
}

void setExtraFlags(std::string const& reader, unsigned long flags)
{
    std::lock_guard lock(mutex());
    if (ReaderSlot* slot = findReader(reader)) {
        slot->extraFlags = flags;
    }
}

void setEventState(std::string const& reader, std::optional<unsigned long> eventState)
{
    std::lock_guard lock(mutex());
    if (ReaderSlot* slot = findReader(reader)) {
        slot->eventStateOverride = eventState;
    }
}

void setFeatureList(Bytes tlv)
{
    std::lock_guard lock(mutex());
    fake().featureList = std::move(tlv);
}

void injectResult(Call call, long code, unsigned skip, unsigned times)
{
    std::lock_guard lock(mutex());
    fake().injections.push_back({call, code, skip, times});
}

void overrideReceivedLength(unsigned long length)
{
    std::lock_guard lock(mutex());
    fake().receivedLengthOverride = length;
}

void setHook(std::function<void(Call)> hook)
{
    std::lock_guard lock(mutex());
    fake().hook = std::move(hook);
}

unsigned long callCount(Call call)
{
    std::lock_guard lock(mutex());
    auto const found = fake().counts.find(call);
    return found == fake().counts.end() ? 0 : found->second;
}

std::vector<Bytes> transmitted()
{
    std::lock_guard lock(mutex());
    return fake().transmitted;
}

void clearTransmitted()
{
    std::lock_guard lock(mutex());
    fake().transmitted.clear();
}

unsigned long openContexts()
{
    std::lock_guard lock(mutex());
    return fake().contexts.size();
}

unsigned long openConnections()
{
    std::lock_guard lock(mutex());
    return fake().connections.size();
}

unsigned long openTransactions()
{
    std::lock_guard lock(mutex());
    unsigned long total = 0;
    for (auto const& [handle, connection] : fake().connections) {
        total += connection.transactions;
    }
    return total;
}

std::optional<ConnectArgs> lastConnect()
{
    std::lock_guard lock(mutex());
    return fake().lastConnect;
}

std::optional<std::pair<unsigned long, unsigned long>> lastSendHeader()
{
    std::lock_guard lock(mutex());
    return fake().lastSendHeader;
}

std::optional<unsigned long> lastDisconnectDisposition()
{
    std::lock_guard lock(mutex());
    return fake().lastDisconnectDisposition;
}

std::optional<unsigned long> lastEndTransactionDisposition()
{
    std::lock_guard lock(mutex());
    return fake().lastEndTransactionDisposition;
}

std::optional<unsigned long> lastControlCode()
{
    std::lock_guard lock(mutex());
    return fake().lastControlCode;
}

std::optional<unsigned long> lastScope()
{
    std::lock_guard lock(mutex());
    return fake().lastScope;
}

std::optional<unsigned long> lastStatusTimeout()
{
    std::lock_guard lock(mutex());
    return fake().lastStatusTimeout;
}

} // namespace fakepcsc

using namespace fakepcsc;

extern "C" {

LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext)
{
    auto const injected = enter(Call::EstablishContext);
    std::lock_guard lock(mutex());
    fake().lastScope = dwScope;
    if (injected) {
        return *injected;
    }
    if (!phContext) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (!fake().serviceRunning) {
        return SCARD_E_NO_SERVICE;
    }
    if (fake().nullContext) {
        *phContext = 0;
        return SCARD_S_SUCCESS;
    }
    long const handle = fake().nextHandle++;
    fake().contexts[handle] = true;
    *phContext = handle;
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT hContext)
{
    auto const injected = enter(Call::ReleaseContext);
    std::lock_guard lock(mutex());
    bool const known = fake().contexts.erase(hContext) > 0;
    if (injected) {
        return *injected;
    }
    return known ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders)
{
    auto const injected = enter(Call::ListReaders);
    std::lock_guard lock(mutex());
    if (injected) {
        return *injected;
    }
    if (!fake().contexts.count(hContext)) {
        return SCARD_E_INVALID_HANDLE;
    }
    if (!pcchReaders) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (fake().readers.empty() && fake().noReadersIsError) {
        return SCARD_E_NO_READERS_AVAILABLE;
    }
    std::string multi;
    for (ReaderSlot const& reader : fake().readers) {
        multi += reader.name;
        multi += '\0';
    }
    multi += '\0';
    if (fake().readers.empty()) {
        multi = std::string(1, '\0');
    }
    if (mszReaders) {
        if (*pcchReaders < multi.size()) {
            *pcchReaders = static_cast<DWORD>(multi.size());
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        std::memcpy(mszReaders, multi.data(), multi.size());
    }
    *pcchReaders = static_cast<DWORD>(multi.size());
    return SCARD_S_SUCCESS;
}

LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE* rgReaderStates,
                          DWORD cReaders)
{
    auto const injected = enter(Call::GetStatusChange);
    std::lock_guard lock(mutex());
    fake().lastStatusTimeout = dwTimeout;
    if (injected) {
        return *injected;
    }
    if (!fake().contexts.count(hContext)) {
        return SCARD_E_INVALID_HANDLE;
    }
    if (cReaders > 0 && !rgReaderStates) {
        return SCARD_E_INVALID_PARAMETER;
    }
    for (DWORD i = 0; i < cReaders; ++i) {
        SCARD_READERSTATE& record = rgReaderStates[i];
        ReaderSlot const* reader = record.szReader ? findReader(record.szReader) : nullptr;
        if (!reader) {
            record.dwEventState = SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED | SCARD_STATE_IGNORE;
            record.cbAtr = 0;
            continue;
        }
        record.dwEventState = computedEventState(*reader);
        std::size_t const atrLength = std::min<std::size_t>(reader->atr.size(), MAX_ATR_SIZE);
        std::copy_n(reader->atr.begin(), atrLength, record.rgbAtr);
        record.cbAtr = static_cast<DWORD>(atrLength);
    }
    return SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                  DWORD dwPreferredProtocols, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol)
{
    auto const injected = enter(Call::Connect);
    std::lock_guard lock(mutex());
    fake().lastConnect = ConnectArgs{szReader ? szReader : "", dwShareMode, dwPreferredProtocols};
    if (injected) {
        return *injected;
    }
    if (!fake().contexts.count(hContext)) {
        return SCARD_E_INVALID_HANDLE;
    }
    if (!szReader || !phCard || !pdwActiveProtocol) {
        return SCARD_E_INVALID_PARAMETER;
    }
    ReaderSlot const* reader = findReader(szReader);
    if (!reader) {
        return SCARD_E_UNKNOWN_READER;
    }
    if (!reader->hasCard) {
        return SCARD_E_NO_SMARTCARD;
    }
    long const handle = fake().nextHandle++;
    fake().connections[handle] = Connection{reader->name, reader->cardGeneration, 0};
    *phCard = handle;
    *pdwActiveProtocol = static_cast<DWORD>(reader->activeProtocol);
    return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition)
{
    auto const injected = enter(Call::Disconnect);
    std::lock_guard lock(mutex());
    fake().lastDisconnectDisposition = dwDisposition;
    bool const known = fake().connections.erase(hCard) > 0;
    if (injected) {
        return *injected;
    }
    return known ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG SCardBeginTransaction(SCARDHANDLE hCard)
{
    auto const injected = enter(Call::BeginTransaction);
    std::lock_guard lock(mutex());
    if (injected) {
        return *injected;
    }
    if (long const result = checkConnection(hCard); result != SCARD_S_SUCCESS) {
        return result;
    }
    ++fake().connections[hCard].transactions;
    return SCARD_S_SUCCESS;
}

LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition)
{
    auto const injected = enter(Call::EndTransaction);
    std::lock_guard lock(mutex());
    fake().lastEndTransactionDisposition = dwDisposition;
    auto const found = fake().connections.find(hCard);
    bool const open = found != fake().connections.end() && found->second.transactions > 0;
    if (open) {
        --found->second.transactions;
    }
    if (injected) {
        return *injected;
    }
    if (long const result = checkConnection(hCard); result != SCARD_S_SUCCESS) {
        return result;
    }
    return open ? SCARD_S_SUCCESS : SCARD_E_NOT_TRANSACTED;
}

LONG SCardTransmit(SCARDHANDLE hCard, SCARD_IO_REQUEST const* pioSendPci, LPCBYTE pbSendBuffer,
                   DWORD cbSendLength, SCARD_IO_REQUEST*, LPBYTE pbRecvBuffer,
                   LPDWORD pcbRecvLength)
{
    auto const injected = enter(Call::Transmit);
    // Recursive: a card model may call back into the API.
    std::lock_guard lock(mutex());
    if (pioSendPci) {
        fake().lastSendHeader = std::make_pair(static_cast<unsigned long>(pioSendPci->dwProtocol),
                                               static_cast<unsigned long>(pioSendPci->cbPciLength));
    }
    if (injected) {
        return *injected;
    }
    if (!pioSendPci || !pbSendBuffer || !pbRecvBuffer || !pcbRecvLength) {
        return SCARD_E_INVALID_PARAMETER;
    }
    ReaderSlot* reader = nullptr;
    if (long const result = checkConnection(hCard, &reader); result != SCARD_S_SUCCESS) {
        return result;
    }
    Bytes const command(pbSendBuffer, pbSendBuffer + cbSendLength);
    fake().transmitted.push_back(command);
    std::shared_ptr<Card> const card = reader->card;
    Bytes const answer = card ? card->respond(command) : Bytes{0x6A, 0x82};
    if (fake().receivedLengthOverride) {
        std::size_t const written = std::min<std::size_t>(answer.size(), *pcbRecvLength);
        std::copy_n(answer.begin(), written, pbRecvBuffer);
        *pcbRecvLength = static_cast<DWORD>(*fake().receivedLengthOverride);
        fake().receivedLengthOverride.reset();
        return SCARD_S_SUCCESS;
    }
    if (answer.size() > *pcbRecvLength) {
        *pcbRecvLength = static_cast<DWORD>(answer.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::copy(answer.begin(), answer.end(), pbRecvBuffer);
    *pcbRecvLength = static_cast<DWORD>(answer.size());
    return SCARD_S_SUCCESS;
}

LONG SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID, DWORD, LPVOID pbRecvBuffer,
                  DWORD cbRecvLength, LPDWORD lpBytesReturned)
{
    auto const injected = enter(Call::Control);
    std::lock_guard lock(mutex());
    fake().lastControlCode = dwControlCode;
    if (injected) {
        return *injected;
    }
    if (long const result = checkConnection(hCard); result != SCARD_S_SUCCESS) {
        return result;
    }
    if (!lpBytesReturned) {
        return SCARD_E_INVALID_PARAMETER;
    }
    Bytes const& features = fake().featureList;
    if (features.size() > cbRecvLength) {
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    if (!features.empty()) {
        std::memcpy(pbRecvBuffer, features.data(), features.size());
    }
    *lpBytesReturned = static_cast<DWORD>(features.size());
    return SCARD_S_SUCCESS;
}

} // extern "C"
