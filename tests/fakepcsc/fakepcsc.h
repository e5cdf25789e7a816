#pragma once

// A stand-in for the PC/SC service, linked into unit tests instead of pcsc-lite: it defines the
// SCard* functions that the PC/SC layer calls and plays readers and cards scripted by the test.
//
// Link a test against `fakepcsc` (and never against pcsc_backend_real as well). Start every test
// with fakepcsc::reset(). Then, for example:
//
//     fakepcsc::reset();
//     fakepcsc::addReader("Reader A");                       // empty reader
//     fakepcsc::insertCard("Reader A", fakepcsc::hex("3B 02 14 50"),
//                          fakepcsc::makeDriverCard({}));    // a complete driver card
//     auto readers = pcsc_cpp::listReaders();                // one reader, "CHANGED,PRESENT"
//     fakepcsc::removeCard("Reader A");                      // open connections now see
//                                                            // SCARD_W_REMOVED_CARD
//
// Exact exchanges are scripted with ScriptedCard:
//
//     auto card = std::make_shared<fakepcsc::ScriptedCard>();
//     card->expect("00 A4 04 0C 06 FF 54 41 43 48 4F", "90 00")
//          .expect("00 B0 00 00 0A", "01 02 03 04 05 06 07 08 09 0A 90 00");
//     fakepcsc::insertCard("Reader A", atr, card);
//     ... QVERIFY2(card->done(), card->report().c_str());
//
// Any call can be made to fail with a result code:
//
//     fakepcsc::injectResult(fakepcsc::Call::Transmit, fakepcsc::rc::REMOVED_CARD, /*skip=*/5);
//
// Reader states as SCardGetStatusChange reports them (asked with SCARD_STATE_UNAWARE, as
// listReaders does): EMPTY without a card, PRESENT with one, INUSE added while a connection to
// the reader is open, CHANGED always (the caller claimed to know nothing) and the reader's event
// counter in the upper 16 bits, as pcsc-lite does. setExtraFlags() adds bits, setEventState()
// replaces the whole value.
//
// The state is global and guarded by a mutex; hooks and cards may call this API again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakepcsc {

using Bytes = std::vector<unsigned char>;

// "00 A4 04 0C" or "00a4040c" to bytes; spaces are ignored. Throws std::invalid_argument.
Bytes hex(std::string_view text);
// Bytes as upper-case hex pairs separated by spaces, for failure messages.
std::string toHex(Bytes const& bytes);

// PC/SC result codes (the values of pcsc-lite's constants).
namespace rc {
inline constexpr long SUCCESS = 0;
inline constexpr long INTERNAL_ERROR = 0x80100001;
inline constexpr long INVALID_HANDLE = 0x80100003;
inline constexpr long INSUFFICIENT_BUFFER = 0x80100008;
inline constexpr long UNKNOWN_READER = 0x80100009;
inline constexpr long TIMEOUT = 0x8010000A;
inline constexpr long SHARING_VIOLATION = 0x8010000B;
inline constexpr long NO_SMARTCARD = 0x8010000C;
inline constexpr long PROTO_MISMATCH = 0x8010000F;
inline constexpr long NOT_READY = 0x80100010;
inline constexpr long INVALID_VALUE = 0x80100011;
inline constexpr long NOT_TRANSACTED = 0x80100016;
inline constexpr long READER_UNAVAILABLE = 0x80100017;
inline constexpr long NO_SERVICE = 0x8010001D;
inline constexpr long SERVICE_STOPPED = 0x8010001E;
inline constexpr long NO_READERS_AVAILABLE = 0x8010002E;
inline constexpr long COMM_DATA_LOST = 0x8010002F;
inline constexpr long UNSUPPORTED_FEATURE = 0x80100022;
inline constexpr long UNRESPONSIVE_CARD = 0x80100066;
inline constexpr long UNPOWERED_CARD = 0x80100067;
inline constexpr long RESET_CARD = 0x80100068;
inline constexpr long REMOVED_CARD = 0x80100069;
} // namespace rc

// Reader event-state bits (SCARD_STATE_*).
namespace state {
inline constexpr unsigned long UNAWARE = 0x0000;
inline constexpr unsigned long IGNORE = 0x0001;
inline constexpr unsigned long CHANGED = 0x0002;
inline constexpr unsigned long UNKNOWN = 0x0004;
inline constexpr unsigned long UNAVAILABLE = 0x0008;
inline constexpr unsigned long EMPTY = 0x0010;
inline constexpr unsigned long PRESENT = 0x0020;
inline constexpr unsigned long ATRMATCH = 0x0040;
inline constexpr unsigned long EXCLUSIVE = 0x0080;
inline constexpr unsigned long INUSE = 0x0100;
inline constexpr unsigned long MUTE = 0x0200;
inline constexpr unsigned long UNPOWERED = 0x0400;
} // namespace state

// Active protocols reported by SCardConnect.
namespace protocol {
inline constexpr unsigned long T0 = 1;
inline constexpr unsigned long T1 = 2;
inline constexpr unsigned long RAW = 4;
} // namespace protocol

enum class Call
{
    EstablishContext,
    ReleaseContext,
    ListReaders,
    GetStatusChange,
    Connect,
    Disconnect,
    BeginTransaction,
    EndTransaction,
    Transmit,
    Control,
};
char const* callName(Call call);

// A card model: gets every command exactly as sent and returns data plus SW1 SW2.
class Card
{
public:
    virtual ~Card() = default;
    virtual Bytes respond(Bytes const& command) = 0;
};

// Plays expected exchanges in order. A command that differs from the next expected one, or that
// comes after the last, is recorded as a mismatch and answered with 6F 00.
class ScriptedCard final : public Card
{
public:
    ScriptedCard& expect(Bytes command, Bytes answer);
    ScriptedCard& expect(std::string_view commandHex, std::string_view answerHex);

    Bytes respond(Bytes const& command) override;

    // Every expected exchange happened and nothing else was sent.
    bool done() const;
    std::size_t remaining() const;
    std::vector<Bytes> const& received() const { return commands; }
    std::vector<std::string> const& mismatches() const { return problems; }
    // Mismatches and the exchanges still missing, one per line; empty when done().
    std::string report() const;

private:
    struct Exchange
    {
        Bytes command;
        Bytes answer;
    };
    std::vector<Exchange> script;
    std::size_t next = 0;
    std::vector<Bytes> commands;
    std::vector<std::string> problems;
};

// Answers through a function.
class FunctionCard final : public Card
{
public:
    explicit FunctionCard(std::function<Bytes(Bytes const&)> answer) : answer(std::move(answer)) {}
    Bytes respond(Bytes const& command) override { return answer(command); }

private:
    std::function<Bytes(Bytes const&)> answer;
};

// A small ISO 7816-4 card: applications selected by identifier (00 A4 04 0C), EFs below the
// selected application by two-byte identifier (00 A4 02 0C), READ BINARY and UPDATE BINARY on
// the selected EF, PERFORM HASH OF FILE (80 2A 90 00) and PSO COMPUTE DIGITAL SIGNATURE
// (00 2A 9E 9A Le) answering 128 bytes (or the application's signature length), GET RESPONSE
// (00 C0 00 00 xx). READ BINARY with the odd instruction (00 B1 00 00 04 54 02 offset Le)
// answers Le data bytes wrapped in 53 (81) Le. Unknown files give 6A 82, a read past the end
// 6B 00, a signature without hash 69 85, an unknown command 6D 00.
class FileSystemCard : public Card
{
public:
    void addApplication(Bytes const& aid);
    // Adds or replaces an EF below the application `aid` (added when missing).
    void setFile(Bytes const& aid, Bytes const& fileId, Bytes content);
    // The EF's current content (after UPDATE BINARY); empty when missing.
    Bytes file(Bytes const& aid, Bytes const& fileId) const;
    // An EF that SELECT does not find (6A 82) but that stays in the file list.
    void setSelectable(Bytes const& aid, Bytes const& fileId, bool selectable);

    // Answers the next `times` commands that start with `commandPrefix` with `answer` instead.
    void overrideAnswer(Bytes commandPrefix, Bytes answer, unsigned times = 1);
    // Sign through 61 80 and GET RESPONSE, as many T=0 cards do.
    void setSignatureViaGetResponse(bool on) { signViaGetResponse = on; }
    // The length of the signatures the application `aid` answers (128 unless set).
    void setSignatureLength(Bytes const& aid, std::size_t length);

    // The 128 bytes this card answers as signature of an EF with this content.
    static Bytes signatureFor(Bytes const& content);
    // The signature of that length (the first 128 bytes are those of signatureFor(content)).
    static Bytes signatureFor(Bytes const& content, std::size_t length);

    Bytes respond(Bytes const& command) override;
    std::vector<Bytes> const& received() const { return commands; }

private:
    struct File
    {
        Bytes id;
        Bytes content;
        bool selectable = true;
    };
    struct Application
    {
        Bytes aid;
        std::vector<File> files;
        std::size_t signatureLength = 128;
    };
    struct Override
    {
        Bytes prefix;
        Bytes answer;
        unsigned times = 0;
    };
    Application* findApplication(Bytes const& aid);
    Application const* findApplication(Bytes const& aid) const;
    File* selectedFile();
    Bytes answerCommand(Bytes const& command);

    std::vector<Application> applications;
    std::vector<Override> overrides;
    std::vector<Bytes> commands;
    std::optional<std::size_t> currentApplication;
    std::optional<std::size_t> currentFile;
    std::optional<Bytes> hashedContent;
    Bytes pendingResponse;
    bool signViaGetResponse = false;
};

// The contents of a first-generation driver card. Every EF is filled with a pattern derived from
// its identifier, so a record's bytes tell which EF they came from.
struct DriverCardContent
{
    std::string cardNumber = "D0000012345678 1"; // 16 bytes
    std::string surname = "Mustermann";          // padded with spaces to 35 bytes
    std::string firstNames = "Max";
    unsigned char surnameCodePage = 0x01; // ISO/IEC 8859-1
    unsigned char firstNamesCodePage = 0x01;
    unsigned char eventsPerType = 12;
    unsigned char faultsPerType = 24;
    unsigned short activityStructureLength = 13776;
    unsigned short vehicleRecords = 200;
    unsigned char placeRecords = 112;
    bool iccAndIcSelectable = true;
};

// The tachograph application identifier, FF 54 41 43 48 4F.
Bytes tachographAid();
// A driver card with the tachograph application and all EFs of the download, plus EF
// Card_Download (05 0E, 4 zero bytes).
std::shared_ptr<FileSystemCard> makeDriverCard(DriverCardContent const& content);
// The 143 bytes of EF Identification for these names (bytes in the given code pages); other
// bytes are fixed filler.
Bytes makeIdentification(std::string const& cardNumber, std::string const& surname,
                         std::string const& firstNames, unsigned char surnameCodePage = 0x01,
                         unsigned char firstNamesCodePage = 0x01);
// The pattern makeDriverCard writes into an EF of this identifier and length.
Bytes filePattern(Bytes const& fileId, std::size_t length);

// The second-generation application of a driver card; the defaults are the record counts of a
// large card with version 2 of the card structure.
struct Gen2Content
{
    unsigned char eventsPerType = 12;
    unsigned char faultsPerType = 24;
    unsigned short activityStructureLength = 13776;
    unsigned short vehicleRecords = 200;
    unsigned short placeRecords = 112;
    unsigned short gnssRecords = 336;
    unsigned short specificConditionRecords = 56;
    unsigned short vehicleUnitRecords = 200;
    bool version2 = true; // EF Application_Identification_V2 and the EFs it counts
    unsigned short borderCrossingRecords = 1100;
    unsigned short loadUnloadRecords = 1624;
    unsigned short loadTypeEntryRecords = 336;
    std::size_t signatureLength = 64; // brainpoolP256r1 or NIST P-256
    // Certificates: CV certificates of this many bytes in all (7F 21 81/82 length ...), in EFs
    // padded with 00 to certificateEfLength (0: no padding).
    std::size_t cardSignCertificateLength = 205;
    std::size_t caCertificateLength = 205;
    std::size_t linkCertificateLength = 205;
    std::size_t certificateEfLength = 341;
};

// DF Tachograph_G2's identifier, FF 53 4D 52 44 54.
Bytes tachographG2Aid();
// A second-generation driver card: makeDriverCard(content) plus DF Tachograph_G2 with every EF
// of that application, including EF Card_Download (4 zero bytes) and EF CardMA_Certificate.
std::shared_ptr<FileSystemCard> makeGen2DriverCard(DriverCardContent const& content,
                                                   Gen2Content const& gen2);
// A certificate-like TLV 7F 21 with this many bytes in all (at least 4), pattern-filled.
Bytes makeCertificate(Bytes const& fileId, std::size_t totalLength);
// The EF identifiers of DF Tachograph_G2 the download reads, with their lengths for `gen2`, in
// the download's order (certificates with their TLV lengths; without the version-2 EFs when
// gen2.version2 is false).
std::vector<std::pair<Bytes, std::size_t>> gen2DownloadedFiles(Gen2Content const& gen2);

// --- The service -------------------------------------------------------------------------------

// Back to the start: service running, no readers, no injected results, no hook, counters zero.
void reset();

// Off: SCardEstablishContext answers NO_SERVICE.
void setServiceRunning(bool running);
// SCardEstablishContext succeeds but hands out context handle 0.
void setNullContextHandle(bool on);
// pcsc-lite answers SCardListReaders with NO_READERS_AVAILABLE when there is no reader (the
// default); with false the fake answers an empty multi-string (a single NUL) instead.
void setNoReadersIsError(bool on);

void addReader(std::string const& name);
// Open connections to the reader then get READER_UNAVAILABLE.
void removeReader(std::string const& name);
// A null card answers every command with 6A 82. `activeProtocol` is what SCardConnect reports.
void insertCard(std::string const& reader, Bytes atr, std::shared_ptr<Card> card = {},
                unsigned long activeProtocol = protocol::T1);
// Open connections to the card then get REMOVED_CARD.
void removeCard(std::string const& reader);
// Bits added to the computed event state (for example state::INUSE or state::MUTE).
void setExtraFlags(std::string const& reader, unsigned long flags);
// Replaces the computed event state completely (std::nullopt: computed again).
void setEventState(std::string const& reader, std::optional<unsigned long> eventState);
// The answer of the reader's feature query (SCardControl); default: success, no bytes.
void setFeatureList(Bytes tlv);

// The call `skip` + 1 of this kind from now on, and the `times` - 1 following ones, return
// `code` without doing anything (release, disconnect and end of transaction still happen).
inline constexpr unsigned ALWAYS = ~0u;
void injectResult(Call call, long code, unsigned skip = 0, unsigned times = 1);
// The next SCardTransmit reports this received length (bytes written stay within the buffer).
void overrideReceivedLength(unsigned long length);
// Called at the start of every call, before any lock is taken; may change the fake's state.
void setHook(std::function<void(Call)> hook);

// --- Inspection --------------------------------------------------------------------------------

unsigned long callCount(Call call);
// Every command sent with SCardTransmit since reset(), in order, over all connections.
std::vector<Bytes> transmitted();
void clearTransmitted();
unsigned long openContexts();
unsigned long openConnections();
unsigned long openTransactions();

struct ConnectArgs
{
    std::string reader;
    unsigned long shareMode = 0;
    unsigned long preferredProtocols = 0;
};
std::optional<ConnectArgs> lastConnect();
// The protocol and header length of the last SCardTransmit's send header.
std::optional<std::pair<unsigned long, unsigned long>> lastSendHeader();
// The disposition of the last SCardDisconnect / SCardEndTransaction.
std::optional<unsigned long> lastDisconnectDisposition();
std::optional<unsigned long> lastEndTransactionDisposition();
std::optional<unsigned long> lastControlCode();
// The scope of the last SCardEstablishContext and the timeout of the last SCardGetStatusChange.
std::optional<unsigned long> lastScope();
std::optional<unsigned long> lastStatusTimeout();

} // namespace fakepcsc
