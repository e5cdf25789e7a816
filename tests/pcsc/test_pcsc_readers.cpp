/*
 * Tests pcsc_cpp::listReaders() and Reader against the fakepcsc library, which init() resets
 * before every test. Each test adds readers and cards, sets event states or injects a failing
 * result code into fakepcsc. It then checks the returned readers, the calls and scope fakepcsc
 * recorded, and whether contexts were closed. Failure rows use thrownClass() and locationSuffix()
 * from errorclass.h to check both the exception class and the message text, including the trailing
 * source location.
 */
#include "errorclass.h"

#include <fakepcsc.h>
#include <pcsc-cpp/pcsc-cpp.h>

#include <QtTest>

using pcsc_cpp::Reader;
using Status = pcsc_cpp::Reader::Status;

class TestPcscReaders final : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row as well, so readers, cards and injected results never leak into
    // the next case.
    void init() { fakepcsc::reset(); }

    void noReaders_data()
    {
        QTest::addColumn<bool>("asError");
        QTest::newRow("no-readers code (pcsc-lite)") << true;
        // pcsc-lite can report a missing reader as an error code or as an empty list of names;
        // both must give an empty list.
        QTest::newRow("empty multi-string") << false;
    }
    void noReaders()
    {
        QFETCH(bool, asError);
        fakepcsc::setNoReadersIsError(asError);
        QVERIFY(pcsc_cpp::listReaders().empty());
        // With no readers there is no reader-state query, and the context must be closed
        // afterwards.
        QCOMPARE(fakepcsc::callCount(fakepcsc::Call::GetStatusChange), 0UL);
        QCOMPARE(fakepcsc::openContexts(), 0UL);
    }

    void readerStates_data()
    {
        QTest::addColumn<bool>("withCard");
        // A value of -1 leaves the event state as fakepcsc computes it from the reader and card;
        // any other value is set directly.
        QTest::addColumn<qlonglong>("eventState"); // -1: as the service computes it
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty reader") << false << -1LL << "CHANGED,EMPTY";
        QTest::newRow("card present") << true << -1LL << "CHANGED,PRESENT";
        QTest::newRow("event state 0") << false << 0LL << "UNAWARE";
        QTest::newRow("present and in use") << true << 0x0120LL << "PRESENT,INUSE";
        // Bits above those of the known states, here 0x00070000, must not show up in
        // statusString().
        QTest::newRow("counter bits ignored") << true << 0x00070122LL << "CHANGED,PRESENT,INUSE";
        QTest::newRow("ignore is PCSC_IGNORE") << false << 0x0001LL << "PCSC_IGNORE";
        QTest::newRow("every bit") << true << 0x07FFLL
                                   << "PCSC_IGNORE,CHANGED,UNKNOWN,UNAVAILABLE,EMPTY,PRESENT,"
                                      "ATRMATCH,EXCLUSIVE,INUSE,MUTE,UNPOWERED";
        QTest::newRow("only unknown high bits") << false << 0x00FF0000LL << "";
    }
    void readerStates()
    {
        QFETCH(bool, withCard);
        QFETCH(qlonglong, eventState);
        QFETCH(QString, expected);
        fakepcsc::addReader("Reader A");
        if (withCard) {
            fakepcsc::insertCard("Reader A", {0x3B, 0x8F, 0x80, 0x01});
        }
        if (eventState >= 0) {
            fakepcsc::setEventState("Reader A", static_cast<unsigned long>(eventState));
        }
        auto const readers = pcsc_cpp::listReaders();
        QCOMPARE(readers.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(readers[0].statusString()), expected);
        QCOMPARE(readers[0].name, std::string("Reader A"));
        QVERIFY(readers[0].cardAtr ==
                (withCard ? fakepcsc::Bytes{0x3B, 0x8F, 0x80, 0x01} : fakepcsc::Bytes{}));
        // Reader states must be queried with a zero timeout, so listing never blocks.
        QCOMPARE(fakepcsc::lastStatusTimeout(), std::optional<unsigned long>(0));
        QCOMPARE(fakepcsc::lastScope(), std::optional<unsigned long>(0)); // user scope
    }

    void statusNamesAndFlagSet()
    {
        pcsc_cpp::flag_set<Status> flags{Status::INUSE, Status::PRESENT};
        // The set holds 12 positions however many flags are set in it.
        QCOMPARE(flags.size(), std::size_t(12));
        QVERIFY(flags[Status::PRESENT] && flags.test(Status::INUSE) && !flags[Status::EMPTY]);
        Reader const reader(nullptr, "r", {}, flags);
        // The names come in the fixed status order, PRESENT before INUSE, even though the flags
        // were given as INUSE, PRESENT.
        QCOMPARE(reader.statusString(), std::string("PRESENT,INUSE"));
        QVERIFY(reader.isCardPresent());
        // A reader with no flags set gives an empty string.
        QCOMPARE(Reader(nullptr, "r", {}, {}).statusString(), std::string());
        QCOMPARE(std::string(pcsc_cpp::statusName(Status::PCSC_IGNORE)),
                 std::string("PCSC_IGNORE"));
        QCOMPARE(std::string(pcsc_cpp::statusName(Status::UNPOWERED)), std::string("UNPOWERED"));
    }

    void twoReadersInServiceOrderShareOneContext()
    {
        fakepcsc::addReader("Zeta Reader 01 00");
        fakepcsc::addReader("Alpha Reader 00 00");
        fakepcsc::insertCard("Alpha Reader 00 00", {0x3B, 0x02});
        {
            auto const readers = pcsc_cpp::listReaders();
            QCOMPARE(readers.size(), std::size_t(2));
            // Readers come in the order the service lists them and are not sorted by name.
            QCOMPARE(readers[0].name, std::string("Zeta Reader 01 00"));
            QCOMPARE(readers[1].name, std::string("Alpha Reader 00 00"));
            QVERIFY(!readers[0].isCardPresent());
            QVERIFY(readers[1].isCardPresent());
            QVERIFY(readers[0].ctx && readers[0].ctx == readers[1].ctx);
            // One listing opens a single context, which all its readers share.
            QCOMPARE(fakepcsc::openContexts(), 1UL);

            // A snapshot keeps its context alive, and a card connects through it.
            pcsc_cpp::SmartCard card(readers[1].ctx, readers[1].name, readers[1].cardAtr);
            QCOMPARE(fakepcsc::lastConnect()->reader, std::string("Alpha Reader 00 00"));
        }
        // Once the snapshots and the card are gone, the context and the connection must both be
        // closed, so snapshots keep the context only while they exist.
        QCOMPARE(fakepcsc::openContexts(), 0UL);
        QCOMPARE(fakepcsc::openConnections(), 0UL);
    }

    void everyCallMakesAFreshContext()
    {
        fakepcsc::addReader("Reader A");
        auto const first = pcsc_cpp::listReaders();
        fakepcsc::insertCard("Reader A", {0x3B});
        auto const second = pcsc_cpp::listReaders();
        // Each listReaders() call establishes a new context, so the two snapshots hold different
        // ones and EstablishContext is called twice.
        QVERIFY(first[0].ctx != second[0].ctx);
        QVERIFY(!first[0].isCardPresent()); // snapshots are never refreshed
        QVERIFY(second[0].isCardPresent());
        QCOMPARE(fakepcsc::callCount(fakepcsc::Call::EstablishContext), 2UL);
    }

    void listingFailures_data()
    {
        QTest::addColumn<int>("call");
        // skip is the number of matching calls that succeed before the injected code is returned.
        // The row names treat ListReaders with skip 0 as the size query and with skip 1 as the
        // call that fetches the names.
        QTest::addColumn<unsigned>("skip");
        QTest::addColumn<long>("code");
        QTest::addColumn<QString>("expectedClass"); // "empty": an empty list
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("operation");
        using fakepcsc::Call;
        using namespace fakepcsc::rc;
        QTest::newRow("service not running")
            << int(Call::EstablishContext) << 0u << NO_SERVICE << "ScardServiceNotRunningError"
            << "SCardEstablishContext returned 0x000000008010001d"
            << "Context";
        QTest::newRow("no readers while establishing")
            << int(Call::EstablishContext) << 0u << NO_READERS_AVAILABLE << "ScardNoReadersError"
            << "SCardEstablishContext returned 0x000000008010002e"
            << "Context";
        // These codes mean there is nothing to list, so they must give an empty list rather than
        // an exception.
        QTest::newRow("size query: no readers")
            << int(Call::ListReaders) << 0u << NO_READERS_AVAILABLE << "empty"
            << ""
            << "";
        QTest::newRow("list: reader unavailable")
            << int(Call::ListReaders) << 1u << READER_UNAVAILABLE << "empty"
            << ""
            << "";
        QTest::newRow("status: no readers")
            << int(Call::GetStatusChange) << 0u << NO_READERS_AVAILABLE << "empty"
            << ""
            << "";
        QTest::newRow("list: service stopped")
            << int(Call::ListReaders) << 1u << SERVICE_STOPPED << "ScardServiceNotRunningError"
            << "SCardListReaders returned 0x000000008010001e"
            << "updateReaderNamesBuffer";
        // A too-small buffer on the second call must be thrown as a plain ScardError.
        QTest::newRow("list: buffer too small")
            << int(Call::ListReaders) << 1u << INSUFFICIENT_BUFFER << "ScardError"
            << "SCardListReaders returned 0x0000000080100008"
            << "updateReaderNamesBuffer";
        QTest::newRow("status: timeout")
            << int(Call::GetStatusChange) << 0u << TIMEOUT << "ScardError"
            << "SCardGetStatusChange returned 0x000000008010000a"
            << "getReaderStates";
    }
    void listingFailures()
    {
        QFETCH(int, call);
        QFETCH(unsigned, skip);
        QFETCH(long, code);
        QFETCH(QString, expectedClass);
        QFETCH(QString, expectedStart);
        QFETCH(QString, operation);
        fakepcsc::addReader("Reader A");
        fakepcsc::injectResult(static_cast<fakepcsc::Call>(call), code, skip);
        // For "empty" rows the call must return without throwing.
        if (expectedClass == "empty") {
            QVERIFY(pcsc_cpp::listReaders().empty());
        } else {
            QString message;
            QCOMPARE(thrownClass([] { pcsc_cpp::listReaders(); }, &message), expectedClass);
            // The message starts with the failing call and its code and goes on with " in " and
            // the source location, e.g. "SCardEstablishContext returned 0x000000008010001d in
            // src/Context.cpp:<line>:Context".
            QVERIFY2(message.startsWith(expectedStart + " in "), qPrintable(message));
            // Context failures are expected to come from Context.cpp and all other operations from
            // listReaders.cpp.
            QString const file = operation == "Context" ? "Context.cpp" : "listReaders.cpp";
            QVERIFY2(message.contains(locationSuffix(file, operation)), qPrintable(message));
        }
        // The context must be closed whether the listing threw or returned empty.
        QCOMPARE(fakepcsc::openContexts(), 0UL);
    }

    void nullContextHandle()
    {
        // fakepcsc hands out a null context handle, so the listing must throw ScardError before
        // any ListReaders call.
        fakepcsc::setNullContextHandle(true);
        QString message;
        QCOMPARE(thrownClass([] { pcsc_cpp::listReaders(); }, &message), QString("ScardError"));
        QVERIFY2(message.startsWith("Context:SCardEstablishContext: service unavailable (null "
                                    "context handle) in "),
                 qPrintable(message));
        QVERIFY(message.contains(locationSuffix("Context.cpp", "Context")));
        QCOMPARE(fakepcsc::callCount(fakepcsc::Call::ListReaders), 0UL);
    }
};

// No QCoreApplication is needed, because these tests use no event loop.
QTEST_APPLESS_MAIN(TestPcscReaders)
#include "test_pcsc_readers.moc"
