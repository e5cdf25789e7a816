// The window against the real PC/SC service: pcscd's virtual reader with tachocard-sim playing
// the driver card. Insert, see the name, read, find the file in the archive and the stamp on
// the card.

#include "cardchecks.h"
#include "clock.h"
#include "fatalerrorbox.h"
#include "globals.h"
#include "guitesthelpers.h"
#include "imagecompare.h"
#include "journal.h"
#include "mainwindow.h"
#include "simfixture.h"

#include <pcsc-cpp/pcsc-cpp.h>
#include <tvxcard/tvxcard.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include "portableworkdir.h"

using namespace tachyra;

using Bytes = std::vector<unsigned char>;
using SimFixture::SimulatedCard;

namespace {

const QStringList kCardOptions{"--synthetic", "--surname",     "Van Dam",         "--first-names",
                               "Jan",         "--card-number", "D1234567890123 4"};
const QDateTime kReadTime(QDate(2025, 3, 3), QTime(14, 5, 30));
const QString kExpectedName = "C_20250303_1405_Van_Dam_Jan_D12345678901234.ddd";

Bytes readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

bool writeBytes(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
               qint64(bytes.size());
}

// The card as the card layer reads it, straight after insertion: the image the window must store.
Bytes downloadDirectly(const QString& readerName, QString* error)
{
    try {
        for (const pcsc_cpp::Reader& reader : pcsc_cpp::listReaders()) {
            if (QString::fromStdString(reader.name) != readerName) {
                continue;
            }
            tvxcard::DriverCard card(
                std::make_unique<pcsc_cpp::SmartCard>(reader.ctx, reader.name, reader.cardAtr));
            return card.downloadESMData();
        }
        *error = "reader not listed: " + readerName;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    return {};
}

Bytes cardTime(const QDateTime& when)
{
    const auto seconds = static_cast<quint32>(when.toSecsSinceEpoch());
    return {static_cast<unsigned char>(seconds >> 24), static_cast<unsigned char>(seconds >> 16),
            static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds)};
}

// Clicks the read button and closes the box the read ends with: the box's text, or after
// "read failed: " the fatal error's text.
QString readAndCloseBox(QPushButton* button)
{
    QString boxText;
    answerNextModalBox("Schließen", &boxText);
    button->click();
    if (fatalErrorBox() && fatalErrorBox()->isVisible()) {
        return "read failed: " + fatalErrorBox()->text();
    }
    return boxText;
}

// The roots folder beside the settings, where the program finds the signature roots; empty
// when it cannot be made.
QString makeRootsFolder()
{
    const QString roots = QFileInfo(QSettings().fileName()).absolutePath() + "/roots";
    return QDir().mkpath(roots) ? roots : QString();
}

// The window as the tests drive it: shown, registered as the program's window, storing locally.
struct OpenWindow
{
    MainWindow window;
    QComboBox* combo = nullptr;
    QLabel* name = nullptr;
    QPushButton* button = nullptr;

    OpenWindow()
    {
        theMainWindow = &window;
        window.show();
        combo = window.findChild<QComboBox*>("cBox_Kartenleser");
        name = window.findChild<QLabel*>("lbl_Drivername");
        button = window.findChild<QPushButton*>("btn_Read");
        window.findChild<QRadioButton*>("rBtn_LokalSpeichern")->setChecked(true);
    }
};

} // namespace

class TestMainWindowE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(SimFixture::ensurePcscd(&error), qPrintable(error));
    }

    void insertReadAndFindTheFile()
    {
        useProgramIdentity();
        PortableWorkDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        const QString archive = root + "/data/Archiv";

        // The card image in the program's layout, taken once with the card layer alone.
        const QString source = dir.filePath("source.ddd");
        {
            SimulatedCard sim(kCardOptions);
            QString error;
            QVERIFY2(sim.start(&error), qPrintable(error));
            const Bytes image = downloadDirectly(sim.readerName(), &error);
            QVERIFY2(!image.empty(), qPrintable(error));
            QVERIFY(writeBytes(source, image));
        }

        Clock::ScopedOverride clock(kReadTime);
        MainWindow window;
        theMainWindow = &window;
        window.show();
        auto* combo = window.findChild<QComboBox*>("cBox_Kartenleser");
        auto* name = window.findChild<QLabel*>("lbl_Drivername");
        auto* button = window.findChild<QPushButton*>("btn_Read");

        const QString imageAfter = dir.filePath("after.ddd");
        SimulatedCard sim({"--ddd", source, "--write-ddd", imageAfter});
        QTRY_VERIFY_WITH_TIMEOUT(combo->findText(sim.readerName()) >= 0, 10000);
        combo->setCurrentIndex(combo->findText(sim.readerName()));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QString("Keine Karte gesteckt!"), 5000);

        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QString("Van Dam, Jan"), 10000);
        QVERIFY(button->isEnabled());

        window.findChild<QRadioButton*>("rBtn_LokalSpeichern")->setChecked(true);
        const QString boxText = readAndCloseBox(button);
        QVERIFY2(boxText.startsWith("Fahrerdaten wurden erfolgreich gespeichert."),
                 qPrintable(boxText));

        QCOMPARE(QDir(archive).entryList(QDir::Files | QDir::Hidden), QStringList{kExpectedName});
        const Bytes stored = readBytes(archive + "/" + kExpectedName);
        QCOMPARE(stored.size(), readBytes(source).size());
        QVERIFY(stored == readBytes(source));

        // The card keeps the stamp: the image the simulator leaves behind holds the read's time.
        QVERIFY(sim.stop());
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QString("Keine Karte gesteckt!"), 5000);
        QVERIFY(!button->isEnabled());
        const auto records = CardChecks::parseRecords(readBytes(imageAfter));
        const auto cardDownload = std::find_if(records.begin(), records.end(), [](const auto& r) {
            return r.fileId == 0x050E && r.kind == 0x00;
        });
        QVERIFY(cardDownload != records.end());
        QVERIFY(cardDownload->value == cardTime(kReadTime));

        cancelModalAnswers();
        theMainWindow.reset();
    }

    // Insert: the card's last download under the name. Read: the box says the signatures
    // verify (with the simulator's test root in roots/ beside the settings), the journal holds
    // the row, and the next insertion shows the new time from the card.
    void signaturesJournalAndLastDownload()
    {
        useProgramIdentity();
        PortableWorkDir dir;
        QVERIFY(dir.isValid());
        const QString roots = makeRootsFolder();
        QVERIFY(!roots.isEmpty());
        const QString firstImage = dir.filePath("first.ddd");

        Clock::ScopedOverride clock(kReadTime);
        OpenWindow open;
        MainWindow& window = open.window;
        QComboBox* combo = open.combo;
        QLabel* name = open.name;
        QPushButton* button = open.button;
        auto* lastDownload = window.findChild<QLabel*>("lbl_LastDownload");

        {
            SimulatedCard sim(kCardOptions + QStringList{"--write-root", roots + "/test-root.bin",
                                                         "--write-ddd", firstImage});
            QTRY_VERIFY_WITH_TIMEOUT(combo->findText(sim.readerName()) >= 0, 10000);
            combo->setCurrentIndex(combo->findText(sim.readerName()));
            QString error;
            QVERIFY2(sim.start(&error), qPrintable(error));
            QTRY_COMPARE_WITH_TIMEOUT(name->text(), QString("Van Dam, Jan"), 10000);
            // A card never downloaded holds no time: no line.
            QCOMPARE(lastDownload->text(), QString());
            const QString box = readAndCloseBox(button);
            QVERIFY2(box.endsWith("\nSignaturen geprüft: gültig"), qPrintable(box));
            QVERIFY(sim.stop());
            QTRY_COMPARE_WITH_TIMEOUT(name->text(), QString("Keine Karte gesteckt!"), 5000);
        }
        std::vector<DownloadRecord> rows = window.journal().downloads();
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0].fileName, kExpectedName);
        QCOMPARE(rows[0].cardNumber, QString("D12345678901234"));
        QCOMPARE(rows[0].surname, QString("Van Dam"));
        QCOMPARE(rows[0].verdict, QString("valid"));
        QCOMPARE(rows[0].size, qint64(26493));
        QVERIFY(!rows[0].cardPreviousDownload);

        // The card as the first read left it: stamped with the read's time.
        SimulatedCard again({"--ddd", firstImage});
        QString error;
        QVERIFY2(again.start(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QString("Van Dam, Jan"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lastDownload->text(),
                                  QString("Letzte Auslesung: 03.03.2025 (0 Tage)"), 5000);
        const QString box = readAndCloseBox(button);
        QVERIFY2(box.endsWith("\nSignaturen geprüft: gültig"), qPrintable(box));
        rows = window.journal().downloads();
        QCOMPARE(rows.size(), std::size_t(2));
        QCOMPARE(rows[1].cardPreviousDownload, std::optional<QDateTime>(kReadTime.toUTC()));
        QVERIFY(again.stop());

        cancelModalAnswers();
        theMainWindow.reset();
    }

    // A second-generation card through the window: the archive holds both applications' records
    // as the card holds them, the box and the journal say the signatures verify with the test
    // roots, the bar covered both parts, and both EF Card_Download hold the read's time.
    void secondGenerationCard()
    {
        useProgramIdentity();
        PortableWorkDir dir;
        QVERIFY(dir.isValid());
        const QString roots = makeRootsFolder();
        QVERIFY(!roots.isEmpty());
        const QString archive = dir.path() + "/data/Archiv";
        const QString image = dir.filePath("image.ddd");

        Clock::ScopedOverride clock(kReadTime);
        OpenWindow open;
        MainWindow& window = open.window;
        QComboBox* combo = open.combo;
        QLabel* name = open.name;
        QPushButton* button = open.button;
        auto* bar = window.findChild<QProgressBar*>("progressBar");

        SimulatedCard sim(kCardOptions + QStringList{"--gen2", "--curve", "brainpoolP384r1",
                                                     "--write-root", roots + "/test-root.bin",
                                                     "--write-ddd", image});
        QTRY_VERIFY_WITH_TIMEOUT(combo->findText(sim.readerName()) >= 0, 10000);
        combo->setCurrentIndex(combo->findText(sim.readerName()));
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QString("Van Dam, Jan"), 10000);

        int highest = 0;
        connect(bar, &QProgressBar::valueChanged, this,
                [&highest](int value) { highest = std::max(highest, value); });
        const QString boxText = readAndCloseBox(button);
        QVERIFY2(boxText.endsWith("\nSignaturen geprüft: gültig"), qPrintable(boxText));
        QCOMPARE(bar->maximum(), tvxcard::DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        QCOMPARE(highest, tvxcard::DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        const std::vector<DownloadRecord> rows = window.journal().downloads();
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0].verdict, QString("valid"));

        QVERIFY(sim.stop());
        const QString difference =
            differenceFromImage(CardChecks::parseRecords(readBytes(archive + "/" + kExpectedName)),
                                downloadedPartOf(readBytes(image)));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        int stamps = 0;
        for (const CardChecks::Record& record : CardChecks::parseRecords(readBytes(image))) {
            if (record.fileId == 0x050E) {
                QVERIFY(record.value == cardTime(kReadTime));
                ++stamps;
            }
        }
        QCOMPARE(stamps, 2);

        cancelModalAnswers();
        theMainWindow.reset();
    }
};

QTEST_MAIN(TestMainWindowE2E)
#include "e2e_mainwindow.moc"
