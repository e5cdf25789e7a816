#include "archive.h"
#include "cardwatcher.h"
#include "clock.h"
#include "fatalerrorbox.h"
#include "globals.h"
#include "guitesthelpers.h"
#include "journal.h"
#include "labelicon.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "processrunner.h"
#include "trayicon.h"

#include <downloadfaults.h>
#include <fakepcsc.h>
#include <tvxcard/drivercard.h>

#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include "portableworkdir.h"
#include <QToolBar>
#include <QUrl>

using namespace tachyra;

using fakepcsc::hex;

namespace {

const fakepcsc::Bytes kAtr = hex("3B 02 14 50");
const fakepcsc::Bytes kCardDownload = hex("05 0E");
const QDateTime kReadTime(QDate(2025, 3, 3), QTime(14, 5, 30));
const QString kExpectedName = "C_20250303_1405_Mustermann_Max_D00000123456781.ddd";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

fakepcsc::Bytes cardTime(const QDateTime& when)
{
    const auto seconds = static_cast<quint32>(when.toSecsSinceEpoch());
    return {static_cast<unsigned char>(seconds >> 24), static_cast<unsigned char>(seconds >> 16),
            static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds)};
}

// What a download of the card in the first reader gives right now, through the card layer.
QByteArray downloadNow()
{
    const auto readers = pcsc_cpp::listReaders();
    tvxcard::DriverCard card(std::make_unique<pcsc_cpp::SmartCard>(
        readers.at(0).ctx, readers.at(0).name, readers.at(0).cardAtr));
    const auto data = card.downloadESMData();
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

} // namespace

// Opens a folder URL instead of a file manager.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        useProgramIdentity();
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path();
        m_archive = m_root + "/data/Archiv";
        fakepcsc::reset();
        m_clock = std::make_unique<Clock::ScopedOverride>(kReadTime);
        m_window = std::make_unique<MainWindow>();
        theMainWindow = m_window.get();
        // The tests drive the ticks themselves.
        m_window->watcher()->stopRefreshing();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        cancelModalAnswers();
        if (fatalErrorBox()) {
            fatalErrorBox()->hide();
        }
        theMainWindow.reset();
        m_window.reset();
        m_clock.reset();
        fakepcsc::reset();
        m_dir.reset();
    }

    void formAsDesigned()
    {
        QCOMPARE(m_window->windowTitle(), QString("Tachyra Velkor"));
        QCOMPARE(m_window->size(), QSize(400, 560));
        QCOMPARE(m_window->minimumSize(), QSize(400, 560));
        QCOMPARE(m_window->maximumSize(), QSize(400, 560));
        QVERIFY(!m_window->testAttribute(Qt::WA_DeleteOnClose));
        // Every drawn icon the form and the boxes name decodes (the window icon is an ICO).
        for (const char* path : {":/icons/img/ico/logo_256x256.ico",
                                 ":/icons/img/png/logo_256x256.png", ":/icons/img/png/unknown.png",
                                 ":/icons/img/png/ok.png", ":/icons/img/png/error.png"}) {
            QVERIFY2(!QImage(path).isNull(), path);
        }
        QCOMPARE(QImage(":/icons/img/ico/logo_256x256.ico").size(), QSize(256, 256));
        QCOMPARE(label("lbl_Drivername")->text(), QString("Kein Kartenleser gefunden!"));
        QCOMPARE(progress()->minimum(), 0);
        QCOMPARE(progress()->maximum(), tvxcard::DriverCard::DOWNLOAD_STEPS);
        QCOMPARE(progress()->value(), 0);
        QVERIFY(!readButton()->isEnabled());
        QCOMPARE(readButton()->text(), QString("Fahrerkarte auslesen"));
        QVERIFY(child<QRadioButton>("rBtn_Upload")->isChecked());
        QCOMPARE(child<QRadioButton>("rBtn_LokalSpeichern")->text(), QString("Lokal Speichern"));
        for (const char* name :
             {"lbl_KartenleserResponse", "lbl_ServerResponse", "lbl_UploadResponse"}) {
            QVERIFY2(showsIcon(name, kIconUnknown), name);
            QVERIFY2(!showsIcon(name, kIconOk), name);
        }

        QCOMPARE(actionTexts(child<QMenu>("menuEinstellungen")->actions()),
                 (QStringList{"Einstellungen", "zum Archiv", "Daten senden", "Auswerten",
                              "Fahrerübersicht", "Beenden"}));
        QCOMPARE(actionTexts(child<QMenu>("menuInfo")->actions()),
                 (QStringList{"Fernwartung öffnen", "Anwendung aktualisieren", "über Tachyra"}));
        auto* toolBar = child<QToolBar>("mainToolBar");
        QCOMPARE(actionTexts(toolBar->actions()),
                 (QStringList{"Einstellungen", "zum Archiv", "Daten senden"}));
        QVERIFY(!toolBar->isMovable());
        QVERIFY(!toolBar->isFloatable());
        QCOMPARE(toolBar->iconSize(), QSize(28, 28));
        QCOMPARE(toolBar->contextMenuPolicy(), Qt::PreventContextMenu);
        QCOMPARE(child<QMenuBar>("menuBar")->contextMenuPolicy(), Qt::PreventContextMenu);
        for (QAction* action :
             child<QMenu>("menuEinstellungen")->actions() + child<QMenu>("menuInfo")->actions()) {
            QVERIFY2(!action->icon().isNull(), qPrintable(action->objectName()));
        }
        QCOMPARE(child<QAction>("actionsenden_ohne_auslesen")->toolTip(),
                 QString("Daten senden ohne auslesen"));
    }

    // Each row inserts one kind of card into the watched reader and takes it out again.
    void cardStates_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expectedLabel");
        QTest::addColumn<bool>("readable");
        QTest::newRow("driver card") << 0 << "Mustermann, Max" << true;
        QTest::newRow("not a driver card") << 1 << "Karte ist keine Fahrerkarte!" << false;
        QTest::newRow("connection fails") << 2 << "Fehler, Karte neu einstecken!" << false;
        QTest::newRow("name cannot be read") << 3 << "Fehler beim lesen des Fahrernamens!" << false;
    }

    void cardStates()
    {
        QFETCH(int, kind);
        QFETCH(QString, expectedLabel);
        QFETCH(bool, readable);

        fakepcsc::addReader("Reader A");
        tick();
        auto* combo = child<QComboBox>("cBox_Kartenleser");
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->currentText(), QString("Reader A"));
        QCOMPARE(label("lbl_Drivername")->text(), QString("Keine Karte gesteckt!"));
        QVERIFY(showsIcon("lbl_KartenleserResponse", kIconOk));

        auto card = fakepcsc::makeDriverCard({});
        switch (kind) {
        case 0:
            fakepcsc::insertCard("Reader A", kAtr, card);
            break;
        case 1:
            fakepcsc::insertCard("Reader A", kAtr);
            break;
        case 2:
            fakepcsc::insertCard("Reader A", kAtr, card);
            fakepcsc::injectResult(fakepcsc::Call::Connect, fakepcsc::rc::UNRESPONSIVE_CARD);
            break;
        case 3:
            card->setSelectable(fakepcsc::tachographAid(), hex("05 20"), false);
            fakepcsc::insertCard("Reader A", kAtr, card);
            break;
        }
        tick();
        QCOMPARE(label("lbl_Drivername")->text(), expectedLabel);
        QCOMPARE(readButton()->isEnabled(), readable);

        fakepcsc::removeCard("Reader A");
        tick();
        QCOMPARE(label("lbl_Drivername")->text(), QString("Keine Karte gesteckt!"));
        QVERIFY(!readButton()->isEnabled());

        fakepcsc::removeReader("Reader A");
        tick();
        QCOMPARE(label("lbl_Drivername")->text(), QString("Kein Kartenleser gefunden!"));
        QCOMPARE(combo->count(), 0);
        QVERIFY(showsIcon("lbl_KartenleserResponse", kIconError));
    }

    void readerVanishingWithCardDisablesReading()
    {
        insertDriverCard();
        QVERIFY(readButton()->isEnabled());
        fakepcsc::removeReader("Reader A");
        tick();
        QCOMPARE(label("lbl_Drivername")->text(), QString("Kein Kartenleser gefunden!"));
        QVERIFY(!readButton()->isEnabled());
    }

    void secondReaderReselectsFirst()
    {
        insertDriverCard();
        fakepcsc::addReader("Reader B");
        tick();
        auto* combo = child<QComboBox>("cBox_Kartenleser");
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentIndex(), 0);
        tick();
        // Reader A still holds the same card: the card state is unchanged.
        QCOMPARE(label("lbl_Drivername")->text(), QString("Mustermann, Max"));
        QVERIFY(readButton()->isEnabled());
    }

    // Picking a reader by hand while the service is gone must not take the program down.
    void readerChoiceWhileServiceIsDownIsLogged()
    {
        fakepcsc::addReader("Reader A");
        fakepcsc::addReader("Reader B");
        tick();
        fakepcsc::setServiceRunning(false);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Could not select reader: "));
        child<QComboBox>("cBox_Kartenleser")->setCurrentIndex(1);
        fakepcsc::setServiceRunning(true);
        fakepcsc::insertCard("Reader B", kAtr, fakepcsc::makeDriverCard({}));
        child<QComboBox>("cBox_Kartenleser")->setCurrentIndex(0);
        child<QComboBox>("cBox_Kartenleser")->setCurrentIndex(1);
        tick();
        QCOMPARE(label("lbl_Drivername")->text(), QString("Mustermann, Max"));
    }

    void successfulReadStoresCardImageAndStampsCard()
    {
        auto card = insertDriverCard();
        const QByteArray expected = downloadNow();
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);

        QList<int> steps;
        connect(progress(), &QProgressBar::valueChanged, this, [&steps](int v) { steps << v; });
        QString boxText;
        answerNextModalBox("Schließen", &boxText);
        readButton()->click();

        // One step per progress call of the download, the bar full at the last one.
        QCOMPARE(steps, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0}));
        QCOMPARE(progress()->maximum(), tvxcard::DriverCard::DOWNLOAD_STEPS);
        // The fake card's certificates lead to no root.
        QCOMPARE(boxText,
                 QString("Fahrerdaten wurden erfolgreich gespeichert. \n Die Dateien finden Sie "
                         "im Archiv.\nAchtung: Zertifikatskette ungültig"));
        QCOMPARE(QDir(m_archive).entryList(QDir::Files | QDir::Hidden), QStringList{kExpectedName});
        QCOMPARE(readAll(m_archive + "/" + kExpectedName), expected);
        QCOMPARE(card->file(fakepcsc::tachographAid(), kCardDownload), cardTime(kReadTime));
        QVERIFY(readButton()->isEnabled());
        QCOMPARE(progress()->value(), 0);
        QVERIFY(!fatalErrorBox() || !fatalErrorBox()->isVisible());
    }

    // The bar covers both applications of a second-generation card, and goes back to the
    // first generation's steps for the next card.
    void secondGenerationCardFillsTheBarAndGetsBothStamps()
    {
        fakepcsc::addReader("Reader A");
        tick();
        auto card = fakepcsc::makeGen2DriverCard({}, {});
        fakepcsc::insertCard("Reader A", kAtr, card);
        tick();
        const QByteArray expected = downloadNow();
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);

        QList<int> steps;
        connect(progress(), &QProgressBar::valueChanged, this, [&steps](int v) { steps << v; });
        answerNextModalBox("Schließen");
        readButton()->click();

        QList<int> expectedSteps;
        for (int step = 1; step <= tvxcard::DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION; ++step) {
            expectedSteps << step;
        }
        QCOMPARE(steps, expectedSteps << 0);
        QCOMPARE(progress()->maximum(), tvxcard::DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        QCOMPARE(readAll(m_archive + "/" + kExpectedName), expected);
        QCOMPARE(card->file(fakepcsc::tachographAid(), kCardDownload), cardTime(kReadTime));
        QCOMPARE(card->file(fakepcsc::tachographG2Aid(), kCardDownload), cardTime(kReadTime));

        fakepcsc::removeCard("Reader A");
        tick();
        fakepcsc::insertCard("Reader A", kAtr, fakepcsc::makeDriverCard({}));
        tick();
        steps.clear();
        answerNextModalBox("Schließen");
        readButton()->click();
        QCOMPARE(progress()->maximum(), tvxcard::DriverCard::DOWNLOAD_STEPS);
        QCOMPARE(steps.size(), tvxcard::DriverCard::DOWNLOAD_STEPS + 1);
        QCOMPARE(steps.at(tvxcard::DriverCard::DOWNLOAD_STEPS - 1),
                 tvxcard::DriverCard::DOWNLOAD_STEPS);
    }

    void archiveButtonOfTheBoxOpensArchiveFolder()
    {
        insertDriverCard();
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        answerNextModalBox("Archiv öffnen");
        readButton()->click();
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(m_archive)});
    }

    void failedReadLeavesNoFileAndNoStamp_data() { addDownloadFaultRows(kExpectedName); }

    void failedReadLeavesNoFileAndNoStamp()
    {
        QFETCH(DownloadFault, fault);
        QFETCH(QString, expectedError);
        auto card = insertDriverCard();
        QVERIFY(arrangeDownloadFault(fault, *card, m_archive, kExpectedName));
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);
        const QPointer<QTimer> unusedAnswer = answerNextModalBox("Schließen");
        readButton()->click();
        QVERIFY2(unusedAnswer, "a failed read must not report success");

        QVERIFY(fatalErrorBox() && fatalErrorBox()->isVisible());
        QCOMPARE(fatalErrorBox()->windowTitle(), QString("Schwerwiegender Fehler!"));
        QVERIFY2(fatalErrorBox()->text().startsWith(expectedError),
                 qPrintable(fatalErrorBox()->text()));
        QVERIFY(!fatalErrorBox()->text().isEmpty());
        const QStringList left =
            QDir(m_archive).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        QCOMPARE(card->file(fakepcsc::tachographAid(), kCardDownload), hex("00 00 00 00"));
        QVERIFY(readButton()->isEnabled());
        QCOMPARE(progress()->value(), 0);
        QCOMPARE(label("lbl_Drivername")->text(), QString("Mustermann, Max"));
    }

    // Names are bytes in the code page the card names: decoded for the label, transliterated
    // for the file name; an ASCII name gives the same file name as ever.
    void namesByCodePage_data()
    {
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QByteArray>("surname");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("fileName");
        const QString tail = "_Max_D00000123456781.ddd";
        QTest::newRow("ASCII, no code page") << 0xFF << QByteArray("Van  Dam") << "Van Dam, Max"
                                             << "C_20250303_1405_Van_Dam" + tail;
        QTest::newRow("ISO 8859-1")
            << 1 << QByteArray("M\xFCller-Wei\xDF") << QString::fromUtf8("Müller-Weiß, Max")
            << "C_20250303_1405_Mueller-Weiss" + tail;
        QTest::newRow("ISO 8859-2")
            << 2 << QByteArray("\xA3ukasiewicz") << QString::fromUtf8("Łukasiewicz, Max")
            << "C_20250303_1405_Lukasiewicz" + tail;
        QTest::newRow("ISO 8859-5")
            << 5 << QByteArray("\xC9\xE3\xDA\xD8\xDD") << QString::fromUtf8("Щукин, Max")
            << "C_20250303_1405_Shchukin" + tail;
        QTest::newRow("ISO 8859-7")
            << 7 << QByteArray("\xCD\xDC\xEA\xEF\xF2") << QString::fromUtf8("Νάκος, Max")
            << "C_20250303_1405_Nakos" + tail;
        QTest::newRow("ISO 8859-9")
            << 9 << QByteArray("\xD6zt\xFCrk") << QString::fromUtf8("Öztürk, Max")
            << "C_20250303_1405_Oeztuerk" + tail;
    }
    void namesByCodePage()
    {
        QFETCH(int, codePage);
        QFETCH(QByteArray, surname);
        QFETCH(QString, shown);
        QFETCH(QString, fileName);
        fakepcsc::DriverCardContent content;
        content.surname = surname.toStdString();
        content.surnameCodePage = static_cast<unsigned char>(codePage);
        insertDriverCard(content);
        QCOMPARE(label("lbl_Drivername")->text(), shown);
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);
        answerNextModalBox("Schließen");
        readButton()->click();
        QCOMPARE(QDir(m_archive).entryList(QDir::Files | QDir::Hidden), QStringList{fileName});
    }

    // The card's own last download at insertion: the date and the age, orange from day 22 and
    // red after day 28, nothing for a card that holds no time.
    void lastDownloadAtInsertion_data()
    {
        QTest::addColumn<qint64>("daysAgo"); // -1: the card holds zeros
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::newRow("never downloaded") << qint64(-1) << QString() << QString();
        QTest::newRow("7 days") << qint64(7) << "Letzte Auslesung: 24.02.2025 (7 Tage)"
                                << QString();
        QTest::newRow("day 22") << qint64(22) << "Letzte Auslesung: 09.02.2025 (22 Tage)"
                                << "color: rgb(242, 148, 5);";
        QTest::newRow("day 28") << qint64(28) << "Letzte Auslesung: 03.02.2025 (28 Tage)"
                                << "color: rgb(242, 148, 5);";
        QTest::newRow("day 29") << qint64(29) << "Letzte Auslesung: 02.02.2025 (29 Tage)"
                                << "color: rgb(200, 0, 0);";
    }
    void lastDownloadAtInsertion()
    {
        QFETCH(qint64, daysAgo);
        QFETCH(QString, text);
        QFETCH(QString, style);
        auto card = fakepcsc::makeDriverCard({});
        if (daysAgo >= 0) {
            card->setFile(fakepcsc::tachographAid(), kCardDownload,
                          cardTime(kReadTime.addDays(-daysAgo)));
        }
        fakepcsc::addReader("Reader A");
        tick();
        fakepcsc::insertCard("Reader A", kAtr, card);
        tick();
        QCOMPARE(label("lbl_Drivername")->text(), QString("Mustermann, Max"));
        QCOMPARE(label("lbl_LastDownload")->text(), text);
        QCOMPARE(label("lbl_LastDownload")->styleSheet(), style);
        QCOMPARE(label("lbl_LastDownload")->textFormat(), Qt::PlainText);
        fakepcsc::removeCard("Reader A");
        tick();
        QCOMPARE(label("lbl_LastDownload")->text(), QString());
    }

    // A read leaves one journal row, with what the card held before the stamp; the box names
    // the verdict (the fake card's certificates lead to no root).
    void readIsJournalled()
    {
        auto card = fakepcsc::makeDriverCard({});
        card->setFile(fakepcsc::tachographAid(), kCardDownload, cardTime(kReadTime.addDays(-9)));
        fakepcsc::addReader("Reader A");
        tick();
        fakepcsc::insertCard("Reader A", kAtr, card);
        tick();
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);
        QString boxText;
        answerNextModalBox("Schließen", &boxText);
        readButton()->click();
        QVERIFY2(boxText.endsWith("\nAchtung: Zertifikatskette ungültig"), qPrintable(boxText));

        const std::vector<DownloadRecord> rows = m_window->journal().downloads();
        QCOMPARE(rows.size(), std::size_t(1));
        const QByteArray stored = readAll(m_archive + "/" + kExpectedName);
        QCOMPARE(rows[0].fileName, kExpectedName);
        QCOMPARE(rows[0].time, kReadTime.toUTC());
        QCOMPARE(rows[0].cardNumber, QString("D00000123456781"));
        QCOMPARE(rows[0].surname, QString("Mustermann"));
        QCOMPARE(rows[0].firstNames, QString("Max"));
        QCOMPARE(rows[0].size, qint64(stored.size()));
        QCOMPARE(rows[0].sha256,
                 QString::fromLatin1(
                     QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(rows[0].verdict, QString("invalid-chain"));
        QCOMPARE(rows[0].cardPreviousDownload,
                 std::optional<QDateTime>(kReadTime.addDays(-9).toUTC()));
        // Stamped all the same.
        QCOMPARE(card->file(fakepcsc::tachographAid(), kCardDownload), cardTime(kReadTime));
    }

    // A journal created fresh starts with the downloads still in the archive; a later start
    // imports nothing again. With a tray, the overdue reminder comes at start.
    void newJournalImportsTheArchiveAndRemindsOfOverdueCards()
    {
        insertDriverCard();
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);
        answerNextModalBox("Schließen");
        readButton()->click();
        QCOMPARE(m_window->journal().downloadCount(), qint64(1));

        const QString journalFile = m_window->journal().path();
        theMainWindow.reset();
        m_window.reset();
        QVERIFY(QFile::remove(journalFile));
        // The download is 40 days old by now.
        m_clock.reset();
        m_clock = std::make_unique<Clock::ScopedOverride>(kReadTime.addDays(40));
        logLines().clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectLogMessage);
        m_window = std::make_unique<MainWindow>();
        theMainWindow = m_window.get();
        m_window->watcher()->stopRefreshing();
        const std::vector<DownloadRecord> rows = m_window->journal().downloads();
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0].fileName, kExpectedName);
        QCOMPARE(rows[0].cardNumber, QString("D00000123456781"));

        TrayIcon tray;
        m_window->attachTray(&tray);
        qInstallMessageHandler(previous);
        QVERIFY2(logLines().contains("Reminder: 1 Fahrerkarte ist überfällig"),
                 qPrintable(logLines().join('\n')));
        m_window->attachTray(nullptr);
    }

    // Card text is text: markup in a name is shown as it stands, in the label and in the error
    // box that names the file.
    void cardTextIsNeverMarkup()
    {
        fakepcsc::DriverCardContent content;
        content.surname = "<b>Fett</b>";
        content.firstNames = "<img src=/dev/zero>";
        insertDriverCard(content);
        QLabel* name = label("lbl_Drivername");
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->text(), QString("<b>Fett</b>, <img src=/dev/zero>"));

        const QString fileName =
            "C_20250303_1405_<b>Fett<_b>_<img_src=_dev_zero>_D00000123456781.ddd";
        QVERIFY(QDir().mkpath(m_archive + "/" + fileName)); // the write fails
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);
        readButton()->click();
        QVERIFY(fatalErrorBox() && fatalErrorBox()->isVisible());
        QCOMPARE(fatalErrorBox()->textFormat(), Qt::PlainText);
        QVERIFY2(fatalErrorBox()->text().contains(fileName), qPrintable(fatalErrorBox()->text()));
    }

    void cardPulledDuringReadShowsErrorThenNoCard()
    {
        auto card = insertDriverCard();
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);
        // Runs inside the first progress callback, where the read lets events through.
        QTimer::singleShot(0, this, [this] {
            fakepcsc::removeCard("Reader A");
            tick();
        });
        readButton()->click();

        QVERIFY(fatalErrorBox() && fatalErrorBox()->isVisible());
        QCOMPARE(label("lbl_Drivername")->text(), QString("Keine Karte gesteckt!"));
        QVERIFY(!readButton()->isEnabled());
        QCOMPARE(progress()->value(), 0);
        QVERIFY(QDir(m_archive).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QCOMPARE(card->file(fakepcsc::tachographAid(), kCardDownload), hex("00 00 00 00"));
    }

    // While the read holds the card, the reader cannot be switched (the watcher would connect
    // to the locked card again and wait for it on the GUI thread); afterwards it can.
    void readerChoiceIsLockedDuringRead()
    {
        insertDriverCard();
        child<QRadioButton>("rBtn_LokalSpeichern")->setChecked(true);
        auto* readers = child<QComboBox>("cBox_Kartenleser");
        bool enabledDuringRead = true;
        QTimer::singleShot(0, this, [&] { enabledDuringRead = readers->isEnabled(); });
        answerNextModalBox("Schließen");
        readButton()->click();
        QVERIFY(!enabledDuringRead);
        QVERIFY(readers->isEnabled());
        QVERIFY(readButton()->isEnabled());
    }

    void errorBoxStaysHiddenWhileWindowIsInTray()
    {
        m_window->hide();
        showFatalErrorBox(std::runtime_error("while hidden"));
        QVERIFY(!fatalErrorBox() || !fatalErrorBox()->isVisible());
        m_window->show();
        showFatalErrorBox(std::runtime_error("first"));
        showFatalErrorBox(std::runtime_error("second"));
        QVERIFY(fatalErrorBox()->isVisible());
        QCOMPARE(fatalErrorBox()->text(), QString("second"));
        QVERIFY(!fatalErrorBox()->isModal());
    }

    void aboutBoxShowsVersionBuildAndSupport()
    {
        QString text;
        answerNextModalBox("Schließen", &text);
        child<QAction>("action_ber_Tachyra")->trigger();
        QRegularExpression pattern("^ Tachyra Version 4\\.19\\n vom [A-Z][a-z]{2} [ 1-3]\\d "
                                   "\\d{4} \\d\\d:\\d\\d:\\d\\d\\n \\S+@\\S+$");
        QVERIFY2(pattern.match(text).hasMatch(),
                 qPrintable(text.toUtf8().toPercentEncoding(" :@")));
    }

    void archiveActionOpensArchiveFolder()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        child<QAction>("actionZum_Archiv")->trigger();
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(m_archive)});
        QVERIFY(QDir(m_archive).exists());
    }

    // Without a URL handler of the desktop (offscreen here) the folder goes to the freedesktop
    // opener, started detached through the process runner.
    void archiveFolderGoesToTheDesktopOpener()
    {
        QList<ProcessRunner::Request> starts;
        ProcessRunner::setReplacement([&starts](const ProcessRunner::Request& request) {
            starts << request;
            return ProcessRunner::detachedStartOutcome(true);
        });
        const QByteArray previousDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("XDG_CURRENT_DESKTOP");
        MainWindow::openArchive();
        if (!previousDesktop.isNull()) {
            qputenv("XDG_CURRENT_DESKTOP", previousDesktop);
        }
        ProcessRunner::setReplacement({});
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts[0].program, "xdg-open");
        QVERIFY(starts[0].detached);
        QCOMPARE(QUrl(starts[0].arguments.value(0)).toLocalFile(), m_archive);
    }

    void uploadOnStartWithNothingToUpload()
    {
        QSettings().setValue("upload/uploadOnStart", true);
        QTest::ignoreMessage(QtDebugMsg, "Upload on start enabled, uploading...");
        QTest::ignoreMessage(QtDebugMsg, "No files to upload, doing nothing");
        MainWindow second;
        second.watcher()->stopRefreshing();
    }

private:
    template <typename T>
    T* child(const char* name)
    {
        T* found = m_window->findChild<T*>(name);
        if (!found) {
            qFatal("no child %s", name);
        }
        return found;
    }
    QLabel* label(const char* name) { return child<QLabel>(name); }
    QPushButton* readButton() { return child<QPushButton>("btn_Read"); }
    // The label shows the icon at path, at whatever size the label had when it was set.
    bool showsIcon(const char* name, const char* path)
    {
        const QPixmap shown = label(name)->pixmap();
        const QImage expected =
            QPixmap(path)
                .scaled(shown.size(), Qt::KeepAspectRatio, Qt::FastTransformation)
                .toImage();
        return !shown.isNull() && shown.toImage() == expected;
    }
    QProgressBar* progress() { return child<QProgressBar>("progressBar"); }

    static QStringList actionTexts(const QList<QAction*>& actions)
    {
        QStringList texts;
        for (const QAction* action : actions) {
            texts << action->text();
        }
        return texts;
    }

    void tick() { m_window->watcher()->refresh(); }

    std::shared_ptr<fakepcsc::FileSystemCard>
    insertDriverCard(const fakepcsc::DriverCardContent& content = {})
    {
        fakepcsc::addReader("Reader A");
        tick();
        auto card = fakepcsc::makeDriverCard(content);
        fakepcsc::insertCard("Reader A", kAtr, card);
        tick();
        return card;
    }

    std::unique_ptr<PortableWorkDir> m_dir;
    QString m_root;
    QString m_archive;
    std::unique_ptr<Clock::ScopedOverride> m_clock;
    std::unique_ptr<MainWindow> m_window;
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
