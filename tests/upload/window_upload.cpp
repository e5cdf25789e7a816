// The main window's upload against the real FTP server: what is sent, what is kept, and what
// the user sees.
#include "cardwatcher.h"
#include "certificatefetcher.h"
#include "clock.h"
#include "fatalerrorbox.h"
#include "globals.h"
#include "journal.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "trayicon.h"
#include "uploadfixture.h"
#include "uploadqueue.h"
#include "uploadurl.h"
#include "uploadworkers.h"

#include <fakepcsc.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "programidentity.h"

using namespace tachyra;

namespace {

// Records and closes every modal message box that opens while it lives.
class ModalBoxRecorder final
{
public:
    ModalBoxRecorder()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles << box->windowTitle();
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(20);
    }
    QStringList titles;
    QStringList texts;

private:
    QTimer m_timer;
};

QImage iconAsShown(const QString& path, const QSize& size)
{
    return QPixmap(path).scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation).toImage();
}

const QString kPlainFtpText =
    "Das Zertifikat des Servers hat sich geändert. Die Daten wurden unverschlüsselt übertragen. "
    "Bitte prüfen Sie das Serverzertifikat in den Einstellungen.";
const QString kPlainFtpLog = "The server's certificate no longer matches the pinned one: files "
                             "are sent over plain FTP, login and data unencrypted";

// The server's other certificate stands in for the one pinned before the server renewed it.
bool pinForeignCertificate()
{
    QFile::remove(trustedCertificatePath());
    return QDir().mkpath(QFileInfo(trustedCertificatePath()).absolutePath()) &&
           QFile::copy(TestFtp::base() + "/cert-alt.pem", trustedCertificatePath());
}

// Collects the log while it lives.
class LogRecorder final
{
public:
    LogRecorder() : m_previous(qInstallMessageHandler(collectLogMessage)) { logLines().clear(); }
    ~LogRecorder() { qInstallMessageHandler(m_previous); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;
    qsizetype count(const QString& line) const { return logLines().count(line); }

private:
    QtMessageHandler m_previous;
};

int queued()
{
    QMutexLocker lock(&queueMutex);
    return static_cast<int>(fileQueue.size());
}

} // namespace

class TestWindowUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(TestFtp::ensureRunning(), "FTP test server not available"); }

    void init()
    {
        useProgramIdentity();
        m_sandbox = std::make_unique<UploadSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_sandbox->configure();
        m_archive = m_sandbox->folder("data/Archiv");
        fakepcsc::reset();
        m_window = std::make_unique<MainWindow>();
        theMainWindow = m_window.get();
        m_window->watcher()->stopRefreshing();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        m_window->stopAllUploads();
        QVERIFY(waitForUploadWorkers(60000));
        QCoreApplication::processEvents();
        if (fatalErrorBox()) {
            fatalErrorBox()->hide();
        }
        theMainWindow.reset();
        m_window.reset();
        fakepcsc::reset();
        m_sandbox.reset();
    }

    void sendActionUploadsTheArchiveAndEmptiesIt()
    {
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            names << uniqueDddName(QString("C_Senden%1").arg(i));
            writeFile(m_archive, names.last(), dddContent(4000, 20 + i));
        }
        QAction* send = m_window->findChild<QAction*>("actionsenden_ohne_auslesen");
        QVERIFY(send->isEnabled());
        send->trigger();
        QCOMPARE(label("lbl_UploadResponse")->pixmap().toImage(),
                 iconAsShown(":/icons/img/png/upload.png", label("lbl_UploadResponse")->size()));

        QTRY_VERIFY_WITH_TIMEOUT(QDir(m_archive).entryList(QDir::Files).isEmpty(), 30000);
        QVERIFY(waitForUploadWorkers(30000));
        QTRY_COMPARE(label("lbl_UploadResponse")->pixmap().toImage(),
                     iconAsShown(":/icons/img/png/ok.png", label("lbl_UploadResponse")->size()));
        QCOMPARE(label("lbl_ServerResponse")->pixmap().toImage(),
                 iconAsShown(":/icons/img/png/ok.png", label("lbl_ServerResponse")->size()));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + names[i]),
                     dddContent(4000, 20 + i));
        }
        QVERIFY(!fatalErrorBox() || !fatalErrorBox()->isVisible());

        // Four workers confirmed the files concurrently; the journal holds each once, written
        // on the window's thread.
        QTRY_COMPARE(m_window->journal().uploads().size(), std::size_t(3));
        QStringList journalled;
        for (const UploadRecord& row : m_window->journal().uploads()) {
            const int i = int(names.indexOf(row.fileName));
            QVERIFY2(i >= 0, qPrintable(row.fileName));
            journalled << row.fileName;
            QCOMPARE(row.sha256,
                     QString::fromLatin1(QCryptographicHash::hash(dddContent(4000, 20 + i),
                                                                  QCryptographicHash::Sha256)
                                             .toHex()));
            QCOMPARE(row.host, QSettings().value("upload/addr").toString());
            QCOMPARE(row.directory, yearDirectoryName(QDate::currentDate()));
            QVERIFY(row.time.isValid());
        }
        journalled.sort();
        names.sort();
        QCOMPARE(journalled, names);
    }

    void failuresShowTheMappedMessageAndKeepTheFiles_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("shown");
        QTest::newRow("wrong password")
            << true
            << "Upload fehlgeschlagen: Ihre FTP Zugangsdaten sind falsch, bitte prüfen Sie ihre "
               "FTP Zugangsdaten im Fenster Einstellungen.";
        QTest::newRow("not configured") << false << "Upload fehlgeschlagen: FTP not configured";
    }
    void failuresShowTheMappedMessageAndKeepTheFiles()
    {
        QFETCH(bool, configured);
        QFETCH(QString, shown);
        QSettings settings;
        if (configured) {
            settings.setValue("upload/pass", "falsch-geheim");
        } else {
            settings.remove("upload");
        }
        const QString local = writeFile(m_archive, uniqueDddName("C_Fehl"), "bleibt");
        m_window->uploadFTP();
        QTRY_VERIFY_WITH_TIMEOUT(fatalErrorBox() && fatalErrorBox()->isVisible(), 30000);
        QCOMPARE(fatalErrorBox()->windowTitle(), "Schwerwiegender Fehler!");
        QCOMPARE(fatalErrorBox()->text(), shown);
        QVERIFY(waitForUploadWorkers(30000));
        QCoreApplication::processEvents();
        QCOMPARE(label("lbl_UploadResponse")->pixmap().toImage(),
                 iconAsShown(":/icons/img/png/error.png", label("lbl_UploadResponse")->size()));
        QCOMPARE(readFile(local), "bleibt");
    }

    void emptyArchive_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<int>("defektFiles");
        QTest::addColumn<QString>("title");
        QTest::newRow("visible: archive empty") << false << 0 << "Archiv leer";
        QTest::newRow("visible: only defekt left outside") << false << 3 << "Warnung!";
        QTest::newRow("hidden: silent") << true << 0 << "";
    }
    void emptyArchive()
    {
        QFETCH(bool, hidden);
        QFETCH(int, defektFiles);
        QFETCH(QString, title);
        const QString external = m_sandbox->folder("extern");
        QSettings().setValue("ext/watchList", external);
        for (int i = 0; i < defektFiles; ++i) {
            writeFile(m_sandbox->folder("extern/defekt"), QString("Fahrer_%1ü.ddd").arg(i), "x");
        }
        if (hidden) {
            m_window->hide();
        }
        ModalBoxRecorder boxes;
        m_window->uploadFTP();
        QCOMPARE(queued(), 0);
        if (title.isEmpty()) {
            QCOMPARE(boxes.titles, QStringList());
            return;
        }
        QCOMPARE(boxes.titles, QStringList{title});
        if (defektFiles > 0) {
            QCOMPARE(boxes.texts[0],
                     "3 Dateien waren fehlerhaft und wurden nicht übertragen.\nDie felerhaften "
                     "Dateien finden sie im Ordner: " +
                         QDir(external).absolutePath() + "/defekt.");
        } else {
            QCOMPARE(boxes.texts[0],
                     "Das Archiv und externe Odner sind leer.\nKein Hochladen möglich.");
        }
    }

    // The last upload leaves only quarantined files behind: the user is told where they are.
    void lastUploadWarnsAboutDefekt()
    {
        const QString defekt = m_sandbox->folder("data/Archiv/defekt");
        writeFile(defekt, "Müller.ddd", "x");
        writeFile(defekt, "Jäger.ddd", "y");
        const QString name = uniqueDddName("C_Letzte");
        writeFile(m_archive, name, "z");
        ModalBoxRecorder boxes;
        m_window->uploadFTP();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles, QStringList{"Warnung!"}, 30000);
        QCOMPARE(boxes.texts[0],
                 "2 Dateien waren fehlerhaft und wurden nicht übertragen.\nDie felerhaften "
                 "Dateien finden sie im Ordner: " +
                     QDir(defekt).absolutePath() + ".");
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), "z");
    }

    // Beenden's first half: the running transfers finish, nothing else is taken, nothing lost.
    void stoppedUploadLeavesTheRestQueued()
    {
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            names << uniqueDddName(QString("C_Stop%1").arg(i, 2, 10, QChar('0')));
            writeFile(m_archive, names.last(), dddContent(26 * 1024, 100 + i));
        }
        m_window->uploadFTP();
        m_window->stopAllUploads();
        QVERIFY(waitForUploadWorkers(60000));
        QCoreApplication::processEvents();
        const int left = queued();
        QVERIFY2(left > 0 && left <= 40, qPrintable(QString::number(left)));
        int sent = 0;
        for (int i = 0; i < 40; ++i) {
            const QString localPath = m_archive + "/" + names[i];
            const QString remote = TestFtp::yearDir(TestFtp::kUser) + "/" + names[i];
            if (QFile::exists(localPath)) {
                QCOMPARE(readFile(localPath), dddContent(26 * 1024, 100 + i));
            } else {
                ++sent;
                QCOMPARE(readFile(remote), dddContent(26 * 1024, 100 + i));
            }
        }
        QCOMPARE(sent + left, 40);
        QVERIFY(sent <= 4);
    }

    // A renewed server certificate no longer verifies against the pinned one: the files still
    // arrive over plain FTP, the log says so once per upload, the server icon warns, and the
    // box comes once per run.
    void changedCertificateWarnsOncePerRun()
    {
        QVERIFY(pinForeignCertificate());
        LogRecorder log;
        ModalBoxRecorder boxes;
        for (int upload = 0; upload < 2; ++upload) {
            QStringList names;
            for (int i = 0; i < 3; ++i) {
                names << uniqueDddName(QString("C_Klar%1_%2").arg(upload).arg(i));
                writeFile(m_archive, names.last(), dddContent(3000, 40 + i));
            }
            m_window->uploadFTP();
            QTRY_VERIFY_WITH_TIMEOUT(QDir(m_archive).entryList(QDir::Files).isEmpty(), 30000);
            QVERIFY(waitForUploadWorkers(30000));
            QTRY_COMPARE(
                label("lbl_UploadResponse")->pixmap().toImage(),
                iconAsShown(":/icons/img/png/ok.png", label("lbl_UploadResponse")->size()));
            QCOMPARE(
                label("lbl_ServerResponse")->pixmap().toImage(),
                iconAsShown(":/icons/img/png/warning.png", label("lbl_ServerResponse")->size()));
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + names[i]),
                         dddContent(3000, 40 + i));
            }
            QCOMPARE(log.count(kPlainFtpLog), upload + 1);
        }
        QCOMPARE(boxes.titles, QStringList{"Zertifikat geändert"});
        QCOMPARE(boxes.texts, QStringList{kPlainFtpText});
        QVERIFY(!fatalErrorBox() || !fatalErrorBox()->isVisible());
    }

    // In the tray no box can be seen: the tray tells, once per run.
    void changedCertificateInTheTrayTellsThere()
    {
        QVERIFY(pinForeignCertificate());
        TrayIcon tray;
        m_window->attachTray(&tray);
        m_window->hide();
        LogRecorder log;
        ModalBoxRecorder boxes;
        for (int upload = 0; upload < 2; ++upload) {
            const QString name = uniqueDddName(QString("C_Tray%1").arg(upload));
            writeFile(m_archive, name, "klar");
            m_window->uploadFTP();
            QTRY_VERIFY_WITH_TIMEOUT(QDir(m_archive).entryList(QDir::Files).isEmpty(), 30000);
            QVERIFY(waitForUploadWorkers(30000));
            QCoreApplication::processEvents();
            QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), "klar");
        }
        QCOMPARE(log.count(kPlainFtpLog), 2);
        QCOMPARE(log.count("Told the user in the tray about the upload over plain FTP"), 1);
        QCOMPARE(boxes.titles, QStringList());
        m_window->attachTray(nullptr);
    }

    // "Hochladen" is the default choice: the new download goes to the server, no box asks.
    void readWithUploadChoiceSendsTheNewFile()
    {
        // A minute of this year that no earlier run is likely to have used.
        const QDate today = QDate::currentDate();
        const QDateTime readTime(QDate(today.year(), QRandomGenerator::global()->bounded(1, 13),
                                       QRandomGenerator::global()->bounded(1, 29)),
                                 QTime(QRandomGenerator::global()->bounded(24),
                                       QRandomGenerator::global()->bounded(60)));
        Clock::ScopedOverride clock(readTime);
        const QString name =
            "C_" + readTime.toString("yyyyMMdd_hhmm") + "_Mustermann_Max_D00000123456781.ddd";
        const QString remote = TestFtp::yearDir(TestFtp::kUser) + "/" + name;
        QFile::remove(remote);

        fakepcsc::addReader("Reader A");
        m_window->watcher()->refresh();
        fakepcsc::insertCard("Reader A", fakepcsc::hex("3B 02 14 50"),
                             fakepcsc::makeDriverCard({}));
        m_window->watcher()->refresh();
        auto* read = m_window->findChild<QPushButton*>("btn_Read");
        QVERIFY(read->isEnabled());
        QVERIFY(m_window->findChild<QRadioButton*>("rBtn_Upload")->isChecked());

        ModalBoxRecorder boxes;
        read->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(remote), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QDir(m_archive).entryList(QDir::Files).isEmpty(), 30000);
        QVERIFY(readFile(remote).size() > 1000);
        QVERIFY(waitForUploadWorkers(30000));
        QCoreApplication::processEvents();
        QCOMPARE(boxes.titles, QStringList());
        QVERIFY(!fatalErrorBox() || !fatalErrorBox()->isVisible());
        QFile::remove(remote);
    }

    void uploadOnStart_data()
    {
        QTest::addColumn<bool>("onStart");
        QTest::newRow("enabled: sent at start-up") << true;
        QTest::newRow("disabled: kept") << false;
    }
    void uploadOnStart()
    {
        QFETCH(bool, onStart);
        theMainWindow.reset();
        m_window.reset();
        QSettings().setValue("upload/uploadOnStart", onStart);
        const QString name = uniqueDddName("C_Start");
        const QString local = writeFile(m_archive, name, "beim Start");
        m_window = std::make_unique<MainWindow>();
        theMainWindow = m_window.get();
        m_window->watcher()->stopRefreshing();
        m_window->show();
        if (onStart) {
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(local), 30000);
            QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), "beim Start");
        } else {
            QVERIFY(waitForUploadWorkers(30000));
            QCOMPARE(queued(), 0);
            QVERIFY(QFile::exists(local));
        }
    }

private:
    QLabel* label(const char* name) const { return m_window->findChild<QLabel*>(name); }

    std::unique_ptr<UploadSandbox> m_sandbox;
    std::unique_ptr<MainWindow> m_window;
    QString m_archive;
};

QTEST_MAIN(TestWindowUpload)
#include "window_upload.moc"
