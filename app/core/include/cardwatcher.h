#pragma once

#include <pcsc-cpp/reader.h>

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvxcard {
class DriverCard;
}

namespace tachyra {

// Polls the PC/SC service every 100 ms on the GUI thread and reports what changed: the set of
// readers, and for the one watched reader a driver card, another card, a card that could not be
// reached, or the card's removal. Receivers are connected directly and run inside the tick.
class CardWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardWatcher)

public:
    explicit CardWatcher(QObject* parent);
    ~CardWatcher() override;

    void startRefreshing();
    void stopRefreshing();
    // Watches the reader at this position of the last reported list. An index beyond that list
    // is logged and ignored; PC/SC errors of the listing propagate to the caller.
    void setActiveReaderIdx(unsigned long index);
    // The reader-list half of a tick; only refresh() calls it.
    void refreshReaders();

    static constexpr int kPollIntervalMs = 100;

public slots:
    void refresh();

signals:
    void readersChanged(std::vector<std::string> readerNames);
    void nonDriverCardInserted();
    void cardCommsFailed();
    void driverCardInserted(std::shared_ptr<tvxcard::DriverCard> card, pcsc_cpp::Reader reader);
    void cardRemoved();

private:
    void cardAppeared();

    QTimer pollTimer;
    std::vector<std::string> readerNames;
    std::size_t activeReaderIdx = 0;
    bool cardPresent = false;
    std::optional<pcsc_cpp::Reader> activeReader;
};

} // namespace tachyra

Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::shared_ptr<tvxcard::DriverCard>)
Q_DECLARE_METATYPE(pcsc_cpp::Reader)
