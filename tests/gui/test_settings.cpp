#include "appsettings.h"
#include "guitesthelpers.h"
#include "log.h"
#include "processrunner.h"
#include "restart.h"
#include "settings.h"
#include "storage.h"
#include "uploadfixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "logcapture.h"
#include <QToolButton>

using namespace tachyra;

namespace {

QStringList& g_log = logLines();

} // namespace

// Receives the URLs the dialog hands to the desktop instead of a file manager.
class UrlCatcher final : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// The settings dialog in a portable sandbox; connection tests go to the real FTP server.
class TestSettings : public QObject
{
    Q_OBJECT

private:
    template <typename T>
    static T* widget(Settings& dialog, const char* name)
    {
        T* found = dialog.findChild<T*>(name);
        if (!found) {
            qFatal("widget %s missing", name);
        }
        return found;
    }

    static QString status(Settings& dialog)
    {
        return widget<QLabel>(dialog, "lbl_statusConnection")->text();
    }
    static QString statusStyle(Settings& dialog)
    {
        return widget<QLabel>(dialog, "lbl_statusConnection")->styleSheet();
    }

    std::unique_ptr<UploadSandbox> m_sandbox;
    QTemporaryDir m_xdg;
    QString m_restartProgram;
    QStringList m_restartArguments;
    int m_restarts = 0;

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        qSetMessagePattern("%{message}");
        QVERIFY(m_xdg.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_xdg.path()));
    }

    void init()
    {
        m_sandbox = std::make_unique<UploadSandbox>();
        QVERIFY(m_sandbox->isValid());
        configureQSettings();
        QDir(m_xdg.path() + "/autostart").removeRecursively();
        m_restarts = 0;
        m_restartProgram.clear();
        m_restartArguments.clear();
        // Returns false so the test process keeps running; the real start is tested in core.
        // The connection test's curl still runs for real.
        ProcessRunner::setReplacement([this](const ProcessRunner::Request& request) {
            if (!request.detached) {
                return ProcessRunner::runProcess(request);
            }
            ++m_restarts;
            m_restartProgram = request.program;
            m_restartArguments = request.arguments;
            return ProcessRunner::detachedStartOutcome(false);
        });
        g_log.clear();
        qInstallMessageHandler(collectLogMessage);
    }

    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        Settings::setFolderPicker({});
        ProcessRunner::setReplacement({});
        m_sandbox.reset();
    }

    void formAsDesigned()
    {
        Settings dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QString("Einstellungen"));
        QCOMPARE(dialog.size(), QSize(426, 316));
        auto* tabs = widget<QTabWidget>(dialog, "settingsTabs");
        QCOMPARE(tabs->currentIndex(), 0);
        const QStringList names{"uploadTab", "bgTab", "extTab", "tab"};
        const QStringList titles{"Upload", "Hintergrund", "Externe Datenquellen", "Sonstiges"};
        for (int i = 0; i < tabs->count(); ++i) {
            QCOMPARE(tabs->widget(i)->objectName(), names.value(i));
            QCOMPARE(tabs->tabText(i), titles.value(i));
        }
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(widget<QLineEdit>(dialog, "uploadEditPass")->echoMode(), QLineEdit::Password);
        QCOMPARE(widget<QAbstractButton>(dialog, "pB_testCon")->text(),
                 QString("Verbindung prüfen"));
        QCOMPARE(widget<QAbstractButton>(dialog, "bgRunCheckBox")->text(),
                 QString("Tachyra im Hintergrund laufen lassen"));
        QCOMPARE(widget<QToolButton>(dialog, "extDir_Btn")->iconSize(), QSize(16, 16));
        QCOMPARE(status(dialog), QString("Status: keine Daten"));
        auto* combo = widget<QComboBox>(dialog, "sendInterval_combo");
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        QCOMPARE(items, intervall_list);
        auto* box = widget<QDialogButtonBox>(dialog, "buttonBox");
        QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    void loadsEveryKey()
    {
        {
            QSettings settings;
            settings.setValue("upload/addr", "ftp.example");
            settings.setValue("upload/user", "driver");
            settings.setValue("upload/pass", ""); // no connection test at opening
            settings.setValue("upload/uploadOnStart", true);
            settings.setValue("bg/run", true);
            settings.setValue("bg/autoStart", true);
            settings.setValue("bg/interval", 40);
            settings.setValue("ext/autoUpload", false);
            settings.setValue("ext/watchList", "/data/ext");
        }
        Settings dialog(nullptr);
        QCOMPARE(widget<QLineEdit>(dialog, "uploadEditServer")->text(), QString("ftp.example"));
        QCOMPARE(widget<QLineEdit>(dialog, "uploadEditUser")->text(), QString("driver"));
        QCOMPARE(widget<QLineEdit>(dialog, "uploadEditPass")->text(), QString());
        QVERIFY(widget<QCheckBox>(dialog, "uploadOnStartCheckBox")->isChecked());
        QVERIFY(widget<QCheckBox>(dialog, "bgRunCheckBox")->isChecked());
        QVERIFY(widget<QCheckBox>(dialog, "bgAutostartCheckBox")->isChecked());
        QVERIFY(widget<QComboBox>(dialog, "sendInterval_combo")->isEnabled());
        QCOMPARE(widget<QComboBox>(dialog, "sendInterval_combo")->currentText(), QString("40"));
        QVERIFY(!widget<QCheckBox>(dialog, "extAutouploadCheckBox")->isChecked());
        QVERIFY(!widget<QLineEdit>(dialog, "extDir_pathInput")->isEnabled());
        QVERIFY(!widget<QToolButton>(dialog, "extDir_Btn")->isEnabled());
        QCOMPARE(widget<QLineEdit>(dialog, "extDir_pathInput")->text(), QString("/data/ext"));
        QCOMPARE(status(dialog), QString("Status: keine Daten"));
    }

    void intervalPreselection_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("selected");
        QTest::newRow("none") << QVariant() << "5";
        QTest::newRow("25") << QVariant(25) << "25";
        QTest::newRow("not offered") << QVariant(26) << "5";
        QTest::newRow("not a number") << QVariant("oft") << "5";
    }

    void intervalPreselection()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, selected);
        if (stored.isValid()) {
            QSettings().setValue("bg/interval", stored);
        }
        Settings dialog(nullptr);
        QCOMPARE(widget<QComboBox>(dialog, "sendInterval_combo")->currentText(), selected);
        QVERIFY(!widget<QComboBox>(dialog, "sendInterval_combo")->isEnabled()); // bg/run off
    }

    void checkBoxesEnableTheirWidgets()
    {
        Settings dialog(nullptr);
        auto* ext = widget<QCheckBox>(dialog, "extAutouploadCheckBox");
        auto* run = widget<QCheckBox>(dialog, "bgRunCheckBox");
        ext->setChecked(true);
        run->setChecked(true);
        QVERIFY(widget<QLineEdit>(dialog, "extDir_pathInput")->isEnabled());
        QVERIFY(widget<QToolButton>(dialog, "extDir_Btn")->isEnabled());
        QVERIFY(widget<QComboBox>(dialog, "sendInterval_combo")->isEnabled());
        // The partial state changes nothing.
        dialog.extAutouploadCheckBox_stateChanged(Qt::PartiallyChecked);
        dialog.bgRunCheckBox_stateChanged(Qt::PartiallyChecked);
        QVERIFY(widget<QLineEdit>(dialog, "extDir_pathInput")->isEnabled());
        QVERIFY(widget<QComboBox>(dialog, "sendInterval_combo")->isEnabled());
        ext->setChecked(false);
        run->setChecked(false);
        QVERIFY(!widget<QToolButton>(dialog, "extDir_Btn")->isEnabled());
        QVERIFY(!widget<QComboBox>(dialog, "sendInterval_combo")->isEnabled());
    }

    void okSavesEveryKeyWithItsType()
    {
        Settings dialog(nullptr);
        widget<QLineEdit>(dialog, "uploadEditServer")->setText("ftp.example");
        widget<QLineEdit>(dialog, "uploadEditUser")->setText("driver");
        widget<QLineEdit>(dialog, "uploadEditPass")->setText("Geheim;42");
        widget<QCheckBox>(dialog, "uploadOnStartCheckBox")->setChecked(true);
        widget<QCheckBox>(dialog, "bgAutostartCheckBox")->setChecked(true);
        widget<QComboBox>(dialog, "sendInterval_combo")->setCurrentText("45");
        widget<QCheckBox>(dialog, "extAutouploadCheckBox")->setChecked(true);
        // Typed text is never read back: only the picker sets the folder.
        widget<QLineEdit>(dialog, "extDir_pathInput")->setText("/typed/by/hand");
        Settings::setFolderPicker([] { return QString("/data/ext"); });
        dialog.open_extDir();

        widget<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QSettings settings;
        QCOMPARE(settings.value("upload/addr").toString(), QString("ftp.example"));
        QCOMPARE(settings.value("upload/user").toString(), QString("driver"));
        QCOMPARE(settings.value("upload/pass").toString(), QString("Geheim;42"));
        QCOMPARE(settings.value("ext/watchList").toString(), QString("/data/ext"));
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        for (const char* line : {"uploadOnStart=true", "autoStart=true", "run=false", "interval=45",
                                 "autoUpload=true"}) {
            QVERIFY2(lines.contains(line), line);
        }
        QVERIFY(g_log.contains("Upload password: <redacted>"));
        QVERIFY(g_log.contains("accepted settings dialog"));
        for (const QString& line : std::as_const(g_log)) {
            QVERIFY2(!line.contains("Geheim"), qPrintable(line));
        }
        QCOMPARE(m_restarts, 0);
        // User-only, also in portable mode where the folder lies beside the working directory.
        const auto mode = QFileDevice::Permissions(0x7077);
        QCOMPARE(QFile::permissions(settings.fileName()) & mode,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFile::permissions(QFileInfo(settings.fileName()).absolutePath()) & mode,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void cancelWritesNothing()
    {
        QSettings().setValue("ext/watchList", "/data/ext");
        Settings dialog(nullptr);
        widget<QLineEdit>(dialog, "uploadEditServer")->setText("changed");
        widget<QCheckBox>(dialog, "bgRunCheckBox")->setChecked(true);
        Settings::setFolderPicker([] { return QString("/data/ext/2024"); });
        dialog.open_extDir();
        widget<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QSettings settings;
        QCOMPARE(settings.allKeys(), QStringList{"ext/watchList"});
        QCOMPARE(settings.value("ext/watchList").toString(), QString("/data/ext"));
        QCOMPARE(m_restarts, 0);
    }

    void unwritableSettingsKeepTheDialogOpen()
    {
        QFile blocker(ensureConfigDirExists() + "/TVX"); // a file where the settings folder goes
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Settings dialog(nullptr);
        dialog.show();
        widget<QLineEdit>(dialog, "uploadEditServer")->setText("ftp.example");
        widget<QCheckBox>(dialog, "bgRunCheckBox")->setChecked(true);
        widget<QCheckBox>(dialog, "bgAutostartCheckBox")->setChecked(true);
        QString message;
        answerNextModalBox("OK", &message);
        widget<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        cancelModalAnswers();

        QVERIFY(message.startsWith("Die Einstellungen konnten nicht gespeichert werden!"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!g_log.contains("accepted settings dialog"));
        QTest::qWait(20);
        QCOMPARE(m_restarts, 0);
        QVERIFY(!QFile::exists(m_xdg.path() + "/autostart/Tachyra.desktop"));
    }

    // Stored, an unusable address would stop every upload: nothing is saved, the dialog stays.
    void invalidServerAddressIsNotSaved()
    {
        Settings dialog(nullptr);
        dialog.show();
        widget<QLineEdit>(dialog, "uploadEditServer")->setText("127.0.0.1:99999");
        widget<QLineEdit>(dialog, "uploadEditUser")->setText("firma");
        QString message;
        answerNextModalBox("OK", &message);
        widget<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        cancelModalAnswers();

        QVERIFY(message.startsWith("Die Serveradresse „127.0.0.1:99999“ ist ungültig."));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(QSettings().allKeys().isEmpty());

        widget<QLineEdit>(dialog, "uploadEditServer")->setText("[::1]:2121");
        widget<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(QSettings().value("upload/addr").toString(), QString("[::1]:2121"));
    }

    void restartOnlyWhenBackgroundModeChanged_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("restart");
        QTest::newRow("switched on") << false << true << true;
        QTest::newRow("switched off") << true << false << true;
        QTest::newRow("stays on") << true << true << false;
        QTest::newRow("stays off") << false << false << false;
    }

    void restartOnlyWhenBackgroundModeChanged()
    {
        QFETCH(bool, stored);
        QFETCH(bool, ticked);
        QFETCH(bool, restart);
        QSettings().setValue("bg/run", stored);
        QGuiApplication::setQuitOnLastWindowClosed(!stored); // as main set it for this run
        Settings dialog(nullptr);
        widget<QCheckBox>(dialog, "bgRunCheckBox")->setChecked(ticked);
        dialog.accept();
        QCOMPARE(QSettings().value("bg/run").toBool(), ticked);
        // The mode of the run changes only with the restart.
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), !stored);
        QTest::qWait(20); // the restart runs on the next event-loop turn
        QCOMPARE(m_restarts, restart ? 1 : 0);
        QCOMPARE(g_log.contains("restarting App."), restart);
        if (restart) {
            QCOMPARE(m_restartProgram, QCoreApplication::arguments().first());
            QCOMPARE(m_restartArguments.last(),
                     QString::number(QCoreApplication::applicationPid()));
        }
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }

    void loginItemFollowsTheCheckBox()
    {
        const QString entry = m_xdg.path() + "/autostart/Tachyra.desktop";
        for (int i = 0; i < 2; ++i) { // twice: still exactly one entry
            Settings dialog(nullptr);
            widget<QCheckBox>(dialog, "bgAutostartCheckBox")->setChecked(true);
            dialog.accept();
        }
        QCOMPARE(QDir(m_xdg.path() + "/autostart").entryList({"*.desktop"}, QDir::Files),
                 QStringList{"Tachyra.desktop"});
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(
            file.readAll().contains(("Exec=" + QCoreApplication::applicationFilePath()).toUtf8()));
        file.close();

        Settings dialog(nullptr);
        QVERIFY(widget<QCheckBox>(dialog, "bgAutostartCheckBox")->isChecked());
        widget<QCheckBox>(dialog, "bgAutostartCheckBox")->setChecked(false);
        dialog.accept();
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!QSettings().value("bg/autoStart").toBool());
    }

    void watchDirectoryPicker_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("refusedLog");
        QTest::newRow("first") << ""
                               << "/data/ext"
                               << "/data/ext" << false;
        QTest::newRow("sub-folder accepted") << "/data/ext"
                                             << "/data/ext/2024"
                                             << "/data/ext/2024" << false;
        QTest::newRow("parent refused") << "/data/ext"
                                        << "/data"
                                        << "/data/ext" << true;
        QTest::newRow("cancelled") << "/data/ext"
                                   << ""
                                   << "/data/ext" << false;
    }

    void watchDirectoryPicker()
    {
        QFETCH(QString, current);
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        QFETCH(bool, refusedLog);
        QSettings().setValue("ext/watchList", current);
        Settings dialog(nullptr);
        Settings::setFolderPicker([chosen] { return chosen; });
        widget<QCheckBox>(dialog, "extAutouploadCheckBox")->setChecked(true);
        widget<QToolButton>(dialog, "extDir_Btn")->click();
        QCOMPARE(widget<QLineEdit>(dialog, "extDir_pathInput")->text(), shown);
        QCOMPARE(!g_log.filter("already exists in list, not adding again").isEmpty(), refusedLog);
        dialog.accept();
        QCOMPARE(QSettings().value("ext/watchList").toString(), shown);
    }

    void foldersOpenThroughTheDesktop()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        Settings dialog(nullptr);
        widget<QToolButton>(dialog, "confDir_Btn")->click(); // no settings file yet
        QVERIFY(catcher.urls.isEmpty());
        QVERIFY(!g_log.filter("Settings file does not exist:").isEmpty());

        QSettings().setValue("bg/run", false);
        QSettings().sync();
        widget<QToolButton>(dialog, "confDir_Btn")->click();
        widget<QToolButton>(dialog, "LogDir_btn")->click();
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.urls.size(), 2);
        QCOMPARE(catcher.urls[0].toLocalFile(),
                 QFileInfo(QSettings().fileName()).absoluteFilePath());
        QCOMPARE(catcher.urls[1].toLocalFile(), Log::getLogDir());
    }

    void testButtonNeedsAllFields()
    {
        Settings dialog(nullptr);
        widget<QLineEdit>(dialog, "uploadEditServer")->setText(TestFtp::address());
        widget<QLineEdit>(dialog, "uploadEditUser")->setText(TestFtp::kUser);
        widget<QAbstractButton>(dialog, "pB_testCon")->click();
        QCOMPARE(status(dialog), QString("Bitte füllen Sie alle Felder aus!"));
        QCOMPARE(statusStyle(dialog), QString("color: red;"));
    }

    void connectionTestAgainstTheServer_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::newRow("right password")
            << TestFtp::kPassword << "status: Verbindung erfolgreich hergestellt!"
            << "color: green;";
        QTest::newRow("wrong password") << "wrong-password"
                                        << "status: keine Verbindung!"
                                        << "color: red;";
    }

    // At opening with the stored access data, and again through the button.
    void connectionTestAgainstTheServer()
    {
        QFETCH(QString, password);
        QFETCH(QString, text);
        QFETCH(QString, style);
        QVERIFY(TestFtp::ensureRunning());
        m_sandbox->configure(TestFtp::kUser, password, TestFtp::address());

        Settings dialog(nullptr);
        QCOMPARE(status(dialog), text);
        QCOMPARE(statusStyle(dialog), style);

        widget<QLineEdit>(dialog, "uploadEditPass")->setText(TestFtp::kPassword);
        widget<QAbstractButton>(dialog, "pB_testCon")->click();
        QCOMPARE(status(dialog), QString("status: Verbindung erfolgreich hergestellt!"));
        QCOMPARE(statusStyle(dialog), QString("color: green;"));
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
