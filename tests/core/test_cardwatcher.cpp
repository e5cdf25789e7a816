/*
 * Drives CardWatcher by hand against the scripted fake PC/SC service and checks each refresh()
 * tick through one QSignalSpy per signal. init() builds a fresh fake service, watcher and set of
 * spies for every test, and cleanup() takes them down again, so no reader, card or injected
 * failure carries over to the next test. The first tick announces the reader list. A card is
 * reported only after setActiveReaderIdx() picks a reader from that list, and then once per change
 * of state. cardSignals() adds up the four card spies, so a test can show that a tick added no
 * extra report.
 */
#include "cardwatcher.h"

#include <fakepcsc.h>
#include <tvxcard/drivercard.h>

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace tachyra;

using fakepcsc::hex;

namespace {

// Every card here gets this one answer-to-reset; whether it counts as a driver card depends only
// on whether insertCard() also receives a scripted driver card.
const fakepcsc::Bytes kAtr = hex("3B 02 14 50");

// Puts a card into the named fake reader that answers as a driver card built from default
// contents.
void insertDriverCard(const std::string& reader)
{
    fakepcsc::insertCard(reader, kAtr, fakepcsc::makeDriverCard({}));
}

} // namespace

// The watcher's ticks are driven by hand (refresh()) against the scripted PC/SC service; the
// timer itself is checked once.
class TestCardWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The fake is cleared before the watcher is built, so the watcher never sees a previous
        // test's readers or cards.
        fakepcsc::reset();
        m_watcher = std::make_unique<CardWatcher>(nullptr);
        // The spies connect before any refresh(), so they record the reader list and card reports
        // of the very first tick.
        m_readers = std::make_unique<QSignalSpy>(m_watcher.get(), &CardWatcher::readersChanged);
        m_driver = std::make_unique<QSignalSpy>(m_watcher.get(), &CardWatcher::driverCardInserted);
        m_other =
            std::make_unique<QSignalSpy>(m_watcher.get(), &CardWatcher::nonDriverCardInserted);
        m_comms = std::make_unique<QSignalSpy>(m_watcher.get(), &CardWatcher::cardCommsFailed);
        m_removed = std::make_unique<QSignalSpy>(m_watcher.get(), &CardWatcher::cardRemoved);
    }

    void cleanup()
    {
        // The spies go before the watcher they listen to, and the fake is reset last so the next
        // init() starts from an empty service.
        m_readers.reset();
        m_driver.reset();
        m_other.reset();
        m_comms.reset();
        m_removed.reset();
        m_watcher.reset();
        fakepcsc::reset();
    }

    void firstTickReportsReaderThenCardOnceUntilRemoved()
    {
        fakepcsc::addReader("Reader A");
        insertDriverCard("Reader A");

        // The first tick with a reader present emits readersChanged with the names in listing
        // order, here only "Reader A", while the card in that reader is not yet reported.
        m_watcher->refresh();
        QCOMPARE(m_readers->size(), 1);
        QCOMPARE(m_readers->at(0).at(0).value<std::vector<std::string>>(),
                 std::vector<std::string>{"Reader A"});
        QCOMPARE(cardSignals(), 0); // no reader selected yet

        // The index refers to the last reported reader list, so 0 selects "Reader A" and the next
        // tick reports the card already in it.
        m_watcher->setActiveReaderIdx(0);
        m_watcher->refresh();
        QCOMPARE(m_driver->size(), 1);
        // Reader has no default constructor, so QVariant::value() cannot hand it out.
        const QVariant readerArg = m_driver->at(0).at(1);
        // The type is checked before the static_cast below, since constData() can only be read as
        // a Reader if the variant really holds one.
        QCOMPARE(readerArg.metaType(), QMetaType::fromType<pcsc_cpp::Reader>());
        const auto* reader = static_cast<const pcsc_cpp::Reader*>(readerArg.constData());
        QCOMPARE(reader->name, std::string("Reader A"));
        QVERIFY(reader->status.test(pcsc_cpp::Reader::Status::PRESENT));
        // The first argument is the card object, and it must be a non-null shared pointer.
        QVERIFY(m_driver->at(0).at(0).value<std::shared_ptr<tvxcard::DriverCard>>());

        // Two more ticks with nothing changed add neither a card signal nor a new reader list, so
        // the total stays at the one driverCardInserted.
        m_watcher->refresh();
        m_watcher->refresh();
        QCOMPARE(cardSignals(), 1);
        QCOMPARE(m_readers->size(), 1);

        fakepcsc::removeCard("Reader A");
        // Two ticks after the removal give exactly one cardRemoved; the total of 2 is the earlier
        // insertion plus this removal.
        m_watcher->refresh();
        m_watcher->refresh();
        QCOMPARE(m_removed->size(), 1);
        QCOMPARE(cardSignals(), 2);
    }

    void sameReadersInAnotherOrderAreNoChange_data()
    {
        // Both rows end with readers A and B present. Row 0 replugs B, so the listing order stays
        // A, B; row 1 replugs A, so the order becomes B, A.
        QTest::addColumn<int>("how");
        QTest::newRow("unplugged and plugged in again between ticks") << 0;
        QTest::newRow("listed in swapped order") << 1;
    }

    void sameReadersInAnotherOrderAreNoChange()
    {
        QFETCH(int, how);
        fakepcsc::addReader("Reader A");
        fakepcsc::addReader("Reader B");
        m_watcher->refresh();
        QCOMPARE(m_readers->size(), 1);
        if (how == 0) {
            fakepcsc::removeReader("Reader B");
            fakepcsc::addReader("Reader B");
        } else {
            fakepcsc::removeReader("Reader A");
            fakepcsc::addReader("Reader A"); // now listed after B
            // Guards the test itself: the fake must really list B first, or row 1 would not
            // exercise a reordered list.
            QCOMPARE(pcsc_cpp::listReaders().front().name, std::string("Reader B"));
        }
        m_watcher->refresh();
        // Still one emission, because the same names in another order or after a replug count as
        // no change.
        QCOMPARE(m_readers->size(), 1);
    }

    void readerAddedOrRemovedIsAChange()
    {
        fakepcsc::addReader("Reader A");
        m_watcher->refresh();
        fakepcsc::addReader("Reader B");
        m_watcher->refresh();
        // Adding B causes a second emission, and its argument is the whole current list, A then B,
        // not only the new reader.
        QCOMPARE(m_readers->size(), 2);
        QCOMPARE(m_readers->at(1).at(0).value<std::vector<std::string>>(),
                 (std::vector<std::string>{"Reader A", "Reader B"}));
    }

    void failingConnectionIsReportedOnceUntilReinserted()
    {
        fakepcsc::addReader("Reader A");
        m_watcher->refresh();
        m_watcher->setActiveReaderIdx(0);
        insertDriverCard("Reader A");
        // Connect is made to keep failing with an unresponsive-card result, so every tick finds
        // the same card it cannot talk to.
        fakepcsc::injectResult(fakepcsc::Call::Connect, fakepcsc::rc::UNRESPONSIVE_CARD, 0,
                               fakepcsc::ALWAYS);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to connect to card: "));
        for (int i = 0; i < 4; ++i) {
            m_watcher->refresh();
        }
        // Four failing ticks give one cardCommsFailed and no other card signal.
        QCOMPARE(m_comms->size(), 1);
        QCOMPARE(cardSignals(), 1);

        // Resetting the fake drops both the card and the injected failure. Reader A is added back
        // before the next tick, so the watcher sees the same reader list and index 0 still points
        // at Reader A.
        fakepcsc::reset();
        fakepcsc::addReader("Reader A");
        m_watcher->refresh();
        QCOMPARE(m_removed->size(), 1);
        insertDriverCard("Reader A");
        m_watcher->refresh();
        QCOMPARE(m_driver->size(), 1);
        // The total of 3 is the comms failure, the removal and the new driver card, so reinserting
        // the card clears the once-only failure report.
        QCOMPARE(cardSignals(), 3);
    }

    void cardThatIsNoDriverCardIsReportedOnce()
    {
        fakepcsc::addReader("Reader A");
        m_watcher->refresh();
        m_watcher->setActiveReaderIdx(0);
        // Without a scripted driver card the fake card cannot be read as one, so
        // nonDriverCardInserted comes once and the second tick stays silent.
        fakepcsc::insertCard("Reader A", kAtr); // answers 6A 82 to everything
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Card is NOT a driver card! Exception: "));
        m_watcher->refresh();
        m_watcher->refresh();
        QCOMPARE(m_other->size(), 1);
        QCOMPARE(cardSignals(), 1);
    }

    void failingReceiverCountsAsNoDriverCard()
    {
        fakepcsc::addReader("Reader A");
        insertDriverCard("Reader A");
        m_watcher->refresh();
        m_watcher->setActiveReaderIdx(0);
        // The spy was connected in init(), before this throwing lambda, and Qt calls slots in
        // connection order, so the spy records the emission before the exception; the watcher then
        // reports the same card as a non-driver card.
        connect(m_watcher.get(), &CardWatcher::driverCardInserted, this,
                [] { throw std::runtime_error("receiver failed"); });
        QTest::ignoreMessage(QtWarningMsg,
                             "Card is NOT a driver card! Exception:  receiver failed");
        m_watcher->refresh();
        QCOMPARE(m_driver->size(), 1);
        QCOMPARE(m_other->size(), 1);
    }

    void outOfBoundsIndexChangesNothing()
    {
        watchDriverCardInReaderA();
        QCOMPARE(m_driver->size(), 1);

        // Index 1 is out of range for a one-reader list, so the critical message must be logged
        // and the earlier selection kept.
        QTest::ignoreMessage(QtCriticalMsg, "Failed to set preferred reader: Out-of-bounds");
        m_watcher->setActiveReaderIdx(1);
        m_watcher->refresh();
        QCOMPARE(cardSignals(), 1);
        fakepcsc::removeCard("Reader A"); // still watching Reader A
        m_watcher->refresh();
        QCOMPARE(m_removed->size(), 1);
    }

    void watchedReaderGoneFromTheListIsForgottenSilently()
    {
        fakepcsc::addReader("Reader A");
        fakepcsc::addReader("Reader B");
        insertDriverCard("Reader B");
        m_watcher->refresh();
        m_watcher->setActiveReaderIdx(1);
        m_watcher->refresh();
        QCOMPARE(m_driver->size(), 1);

        // The new list holds only A, so the selected index 1 now lies outside it.
        fakepcsc::removeReader("Reader B");
        m_watcher->refresh(); // the change; nobody selects again
        QCOMPARE(m_readers->size(), 2);
        // This message is expected on one of the next two ticks. The stale index is then dropped
        // without a cardRemoved, even though B held a card.
        QTest::ignoreMessage(QtInfoMsg, "Favoured reader out bounds, no longer valid");
        m_watcher->refresh();
        m_watcher->refresh();
        QCOMPARE(cardSignals(), 1); // no removal reported

        insertDriverCard("Reader A");
        // After the index was forgotten a new selection is needed; index 0 of the current list is
        // Reader A.
        m_watcher->setActiveReaderIdx(0);
        m_watcher->refresh();
        QCOMPARE(m_driver->size(), 2);
    }

    void lastReaderVanishingLeavesStateQuiet()
    {
        watchDriverCardInReaderA();
        QCOMPARE(m_driver->size(), 1);

        fakepcsc::removeReader("Reader A");
        m_watcher->refresh();
        // The second readersChanged carries an empty list, and further ticks without readers emit
        // nothing more.
        QCOMPARE(m_readers->size(), 2);
        QVERIFY(m_readers->at(1).at(0).value<std::vector<std::string>>().empty());
        for (int i = 0; i < 3; ++i) {
            m_watcher->refresh();
        }
        QCOMPARE(m_readers->size(), 2);
        QCOMPARE(cardSignals(), 1);

        // The reader comes back with the card still in it: the card is reported again, so the
        // window does not sit at "no card" while one is there.
        fakepcsc::addReader("Reader A");
        insertDriverCard("Reader A");
        // Reader A's return is a third readersChanged. Once A is selected again, the card comes
        // back as a second driverCardInserted, although its disappearance with the reader was
        // never reported as a removal.
        m_watcher->refresh();
        QCOMPARE(m_readers->size(), 3);
        m_watcher->setActiveReaderIdx(0);
        m_watcher->refresh();
        QCOMPARE(m_driver->size(), 2);
    }

    void serviceFailureKeepsPreviousState()
    {
        watchDriverCardInReaderA();

        // With the service stopped, listing readers fails; the tick only logs and keeps the reader
        // list, selection and card state it had.
        fakepcsc::setServiceRunning(false);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Failed to refresh readers! Exception: "));
        m_watcher->refresh();
        QCOMPARE(m_readers->size(), 1);
        QCOMPARE(cardSignals(), 1);

        fakepcsc::setServiceRunning(true);
        // The watcher still watches Reader A with its card, so taking the card out after the
        // service restarts is reported as a removal.
        fakepcsc::removeCard("Reader A");
        m_watcher->refresh();
        QCOMPARE(m_removed->size(), 1);
    }

    void timerPollsOnlyWhileStarted()
    {
        fakepcsc::addReader("Reader A");
        m_watcher->startRefreshing();
        // Waits up to 2000 ms for a timer tick to report the reader list.
        QTRY_COMPARE_WITH_TIMEOUT(m_readers->size(), 1, 2000);
        m_watcher->stopRefreshing();
        // The number of ListReaders calls so far; no further listing may happen in the 350 ms
        // after stopping.
        const auto listings = fakepcsc::callCount(fakepcsc::Call::ListReaders);
        QTest::qWait(350);
        QCOMPARE(fakepcsc::callCount(fakepcsc::Call::ListReaders), listings);
    }

private:
    // One reader with a driver card, selected and seen: the usual start of a scenario.
    void watchDriverCardInReaderA()
    {
        fakepcsc::addReader("Reader A");
        insertDriverCard("Reader A");
        // The first tick makes the reader list known, which is what index 0 refers to; the second
        // tick then reports the card.
        m_watcher->refresh();
        m_watcher->setActiveReaderIdx(0);
        m_watcher->refresh();
    }

    int cardSignals() const
    {
        // readersChanged is left out, so the sum counts card reports only and can show that a tick
        // added none of any kind.
        return int(m_driver->size() + m_other->size() + m_comms->size() + m_removed->size());
    }

    std::unique_ptr<CardWatcher> m_watcher;
    std::unique_ptr<QSignalSpy> m_readers;
    std::unique_ptr<QSignalSpy> m_driver;
    std::unique_ptr<QSignalSpy> m_other;
    std::unique_ptr<QSignalSpy> m_comms;
    std::unique_ptr<QSignalSpy> m_removed;
};

// Runs the tests under a QCoreApplication without a GUI; the moc include supplies the meta-object
// code for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestCardWatcher)
#include "test_cardwatcher.moc"
