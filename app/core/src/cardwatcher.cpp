#include "cardwatcher.h"

#include "log.h"

#include <pcsc-cpp/pcsc-cpp.h>
#include <tvxcard/drivercard.h>

#include <QtDebug>

#include <algorithm>
#include <exception>

namespace tachyra {

CardWatcher::CardWatcher(QObject* parent) : QObject(parent), pollTimer(this)
{
    qCInfo(cardWatcher) << "Constructing card watcher";
    connect(&pollTimer, &QTimer::timeout, this, &CardWatcher::refresh);
}

CardWatcher::~CardWatcher()
{
    qCInfo(cardWatcher) << "Destructing card watcher";
}

void CardWatcher::startRefreshing()
{
    qCInfo(cardWatcher) << "Starting card watcher refresh every" << kPollIntervalMs << "ms";
    pollTimer.setSingleShot(false);
    pollTimer.start(kPollIntervalMs);
}

void CardWatcher::stopRefreshing()
{
    qCInfo(cardWatcher) << "Stopping card watcher refresh";
    pollTimer.stop();
}

void CardWatcher::setActiveReaderIdx(unsigned long index)
{
    qCInfo(cardWatcher) << "Setting active reader to" << index;
    if (index >= readerNames.size()) {
        qCCritical(cardWatcher) << "Failed to set preferred reader: Out-of-bounds";
        return;
    }
    activeReaderIdx = index;
    activeReader = pcsc_cpp::listReaders().at(index);
}

void CardWatcher::refresh()
{
    qCDebug(cardWatcher) << "Refreshing card readers";
    refreshReaders();
    if (!activeReader) {
        return;
    }
    if (!activeReader->status.test(pcsc_cpp::Reader::Status::PRESENT)) {
        if (cardPresent) {
            cardPresent = false;
            qCInfo(cardWatcher) << "Card newly removed!";
            emit cardRemoved();
        }
        return;
    }
    if (cardPresent) {
        return;
    }
    // Set before anything can fail: a card that cannot be opened is reported once, not on
    // every tick, until it is taken out.
    cardPresent = true;
    qCInfo(cardWatcher) << "New card inserted!";
    cardAppeared();
}

void CardWatcher::cardAppeared()
{
    std::unique_ptr<pcsc_cpp::SmartCard> smartCard;
    try {
        smartCard = std::make_unique<pcsc_cpp::SmartCard>(activeReader->ctx, activeReader->name,
                                                          activeReader->cardAtr);
    } catch (const std::exception& error) {
        qCWarning(cardWatcher) << "Failed to connect to card:" << error.what();
        emit cardCommsFailed();
        return;
    }
    try {
        auto card = std::make_shared<tvxcard::DriverCard>(std::move(smartCard));
        pcsc_cpp::Reader reader = *activeReader;
        emit driverCardInserted(card, reader);
    } catch (const std::exception& error) {
        qCWarning(cardWatcher) << "Card is NOT a driver card! Exception: " << error.what();
        emit nonDriverCardInserted();
    }
}

void CardWatcher::refreshReaders()
{
    try {
        qCDebug(cardWatcher) << "Refreshing readers";
        // One listing per tick: the 100 ms poll runs on the GUI thread, and each listing opens a
        // PC/SC context of its own. The active reader's status comes from the same listing.
        const std::vector<pcsc_cpp::Reader> readers = pcsc_cpp::listReaders();
        std::vector<std::string> names;
        for (const pcsc_cpp::Reader& reader : readers) {
            qCDebug(cardWatcher) << "Detected:" << reader.name.c_str();
            names.push_back(reader.name);
        }
        // Readers come and go in any order (a replug between two ticks, a service that lists
        // them differently); only a different multiset of names is a change.
        const bool changed = names.size() != readerNames.size() ||
                             !std::is_permutation(names.begin(), names.end(), readerNames.begin());
        if (changed) {
            qCDebug(cardWatcher) << "Readers changed, invalidating";
            readerNames = names;
            if (readerNames.empty()) {
                // Nothing is watched any more. Forgetting the card here lets a reader that comes
                // back with the card still in it report that card again.
                cardPresent = false;
                activeReader.reset();
            }
            emit readersChanged(readerNames);
            return;
        }
        if (activeReaderIdx >= readerNames.size()) {
            if (!readerNames.empty()) {
                qCInfo(cardWatcher) << "Favoured reader out bounds, no longer valid";
                cardPresent = false;
                activeReader.reset();
            }
            return;
        }
        activeReader = readers.at(activeReaderIdx);
    } catch (const std::exception& error) {
        qCWarning(cardWatcher) << "Failed to refresh readers! Exception: " << error.what();
    }
}

} // namespace tachyra
