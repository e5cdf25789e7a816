// The evaluation dialog and the main window's evaluation on the offscreen platform, with the
// browser replaced by a URL catcher (the server itself is tested in tests/evaluation).

#include "appsettings.h"
#include "cardwatcher.h"
#include "evaluation.h"
#include "evaluationwebserver.h"
#include "fatalerrorbox.h"
#include "globals.h"
#include "guitesthelpers.h"
#include "mainwindow.h"
#include "portableworkdir.h"
#include "urlopener.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <functional>
#include <memory>

using namespace tachyra;

namespace {

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("DDD");
}

// Runs `act` on the evaluation dialog once it is the active modal window.
void onDialog(std::function<void(Evaluation*)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* dialog = qobject_cast<Evaluation*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

QListWidget* fileList(Evaluation* dialog)
{
    return dialog->findChild<QListWidget*>("listFiles");
}

// As the window system delivers one: a click, then the second press as a double-click.
void doubleClick(QListWidget* list, int row)
{
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

QStringList names(QListWidget* list)
{
    QStringList result;
    for (int row = 0; row < list->count(); ++row)
        result << list->item(row)->text();
    return result;
}

} // namespace

class TestEvaluation : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PortableWorkDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScopedUrlOpener> m_opener;
    QList<QUrl> m_opened;
    bool m_browserOpens = true;
    QString m_archive;

    QList<EvaluationWebserver*> servers() const
    {
        return m_window->findChildren<EvaluationWebserver*>();
    }

private slots:
    void init()
    {
        useProgramIdentity();
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        m_archive = m_dir->filePath("data/Archiv");
        QVERIFY(QDir().mkpath(m_archive));
        m_opened.clear();
        m_browserOpens = true;
        m_opener = std::make_unique<ScopedUrlOpener>([this](const QUrl& url) {
            m_opened << url;
            return m_browserOpens;
        });
        m_window = std::make_unique<MainWindow>();
        theMainWindow = m_window.get();
        m_window->watcher()->stopRefreshing();
    }

    void cleanup()
    {
        cancelModalAnswers();
        if (fatalErrorBox())
            fatalErrorBox()->hide();
        theMainWindow.reset();
        m_window.reset();
        m_opener.reset();
        m_dir.reset();
    }

    void formAsDesigned()
    {
        Evaluation dialog;
        QCOMPARE(dialog.objectName(), QString("Evaluation"));
        QCOMPARE(dialog.windowTitle(), QString("Lokale Auswertung"));
        QCOMPARE(dialog.minimumSize(), QSize(380, 245));
        QCOMPARE(dialog.maximumSize(), QSize(380, 245));
        QVERIFY(!dialog.windowIcon().isNull());
        auto* headline = dialog.findChild<QLabel*>("lblHeadline");
        QVERIFY(headline);
        QCOMPARE(headline->text(), QString("Lokale Auswertung"));
        QCOMPARE(headline->font().family(), QString("Arial Black"));
        QCOMPARE(headline->font().pointSize(), 14);
        QCOMPARE(headline->font().weight(), QFont::Bold);
        auto* info = dialog.findChild<QLabel*>("lblInfo");
        QVERIFY(info);
        QCOMPARE(info->geometry(), QRect(10, 40, 351, 31));
        QCOMPARE(info->font().pointSize(), 12);
        QCOMPARE(dialog.findChild<QWidget*>("layoutWidget_4")->geometry(), QRect(10, 1, 351, 29));
        QCOMPARE(fileList(&dialog)->geometry(), QRect(10, 40, 351, 192));
    }

    void emptyArchiveShowsTheBoxAndBuildsNoServer()
    {
        QString text;
        answerNextModalBox("OK", &text);
        m_window->action_auswerten_triggered();
        QCOMPARE(text, QString("Das Archiv ist leer. Keine Auswertung möglich."));
        QVERIFY(servers().isEmpty());
        QVERIFY(m_opened.isEmpty());
    }

    // Three names without folders; closing without a choice opens nothing but leaves the server.
    void listsNamesAndClosingKeepsTheServer()
    {
        for (const char* name : {"a.ddd", "b.DDD", "c.ddd"})
            touch(m_archive + "/" + name);
        QVERIFY(QDir(m_archive).mkpath("sub"));
        touch(m_archive + "/sub/d.ddd");
        QStringList listed;
        onDialog([&listed](Evaluation* dialog) {
            listed = names(fileList(dialog));
            dialog->reject();
        });
        m_window->action_auswerten_triggered();
        listed.sort(Qt::CaseInsensitive);
        QCOMPARE(listed, (QStringList{"a.ddd", "b.DDD", "c.ddd"}));
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(servers().size(), 1);
        QVERIFY(servers().first()->serverPort() != 0);
    }

    // A single click does nothing; a double-click opens exactly one page and closes the dialog.
    void doubleClickOpensOnePage()
    {
        touch(m_archive + "/a.ddd");
        touch(m_archive + "/b.ddd");
        bool stillOpenAfterClick = false;
        bool closedAfterDoubleClick = false;
        int openedAfterClick = -1;
        onDialog([&, this](Evaluation* dialog) {
            QListWidget* list = fileList(dialog);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(1)).center());
            openedAfterClick = int(m_opened.size());
            stillOpenAfterClick = dialog->isVisible();
            doubleClick(list, 1);
            closedAfterDoubleClick = !dialog->isVisible();
            if (dialog->isVisible())
                dialog->reject();
        });
        m_window->action_auswerten_triggered();
        QCOMPARE(openedAfterClick, 0);
        QVERIFY(stillOpenAfterClick);
        QVERIFY(closedAfterDoubleClick);
        QCOMPARE(m_opened.size(), 1);
        const QUrl url = m_opened.first();
        QCOMPARE(QUrlQuery(url).queryItemValue("ddd"), QString("b.ddd"));
        QCOMPARE(url.port(), int(servers().first()->serverPort()));
    }

    void secondOpeningReplacesTheServer()
    {
        touch(m_archive + "/a.ddd");
        onDialog([](Evaluation* dialog) { dialog->reject(); });
        m_window->action_auswerten_triggered();
        QCOMPARE(servers().size(), 1);
        QPointer<EvaluationWebserver> first = servers().first();
        const quint16 firstPort = first->serverPort();

        onDialog([](Evaluation* dialog) { dialog->reject(); });
        m_window->action_auswerten_triggered();
        QVERIFY(first.isNull());
        QCOMPARE(servers().size(), 1);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, firstPort);
        QVERIFY(!socket.waitForConnected(1000) ||
                servers().first()->serverPort() == firstPort); // the system may reuse the port
    }

    // Files of the watched folder count for the emptiness test and are offered too.
    void watchedFolderFilesAreOffered()
    {
        const QString watched = m_dir->filePath("watched");
        QVERIFY(QDir().mkpath(watched));
        touch(watched + "/w.ddd");
        QVERIFY(writeSettings({{settingskeys::kExtWatchList, watched}}));
        QStringList listed;
        onDialog([&listed](Evaluation* dialog) {
            listed = names(fileList(dialog));
            doubleClick(fileList(dialog), 0);
        });
        m_window->action_auswerten_triggered();
        QCOMPARE(listed, QStringList{"w.ddd"});
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(QUrlQuery(m_opened.first()).queryItemValue("ddd"), QString("w.ddd"));
    }

    // The archive's files come first; a watched file of the same name is listed once, since the
    // server serves the archive's file under that name.
    void archiveFilesFirstAndEachNameOnce()
    {
        const QString watched = m_dir->filePath("watched");
        QVERIFY(QDir().mkpath(watched));
        for (const char* name : {"a.ddd", "b.ddd"})
            touch(m_archive + "/" + name);
        for (const char* name : {"b.ddd", "w.ddd"})
            touch(watched + "/" + name);
        QVERIFY(writeSettings({{settingskeys::kExtWatchList, watched}}));
        QStringList listed;
        onDialog([&listed](Evaluation* dialog) {
            listed = names(fileList(dialog));
            dialog->reject();
        });
        m_window->action_auswerten_triggered();
        QCOMPARE(listed.size(), 3);
        QCOMPARE(QSet<QString>(listed.begin(), listed.begin() + 2),
                 (QSet<QString>{"a.ddd", "b.ddd"}));
        QCOMPARE(listed.last(), QString("w.ddd"));
    }

    // No browser: the URL is shown so the user can paste it.
    void failedBrowserShowsTheUrl()
    {
        touch(m_archive + "/a.ddd");
        m_browserOpens = false;
        onDialog([](Evaluation* dialog) { doubleClick(fileList(dialog), 0); });
        QString text;
        QPointer<QTimer> answer = answerNextModalBox("OK", &text);
        m_window->action_auswerten_triggered();
        QCOMPARE(m_opened.size(), 1);
        QTRY_VERIFY(answer.isNull());
        QVERIFY2(text.contains("Browser konnte nicht geöffnet werden"), qPrintable(text));
    }

    // The saved-data box's "Daten Auswerten" evaluates the file just written.
    void savedDataBoxEvaluatesTheWrittenFile()
    {
        touch(m_archive + "/written.ddd");
        answerNextModalBox("Daten Auswerten");
        m_window->openArchiveMsgBox("written.ddd");
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(QUrlQuery(m_opened.first()).queryItemValue("ddd"), QString("written.ddd"));
        QCOMPARE(servers().size(), 1);
    }
};

QTEST_MAIN(TestEvaluation)
#include "test_evaluation.moc"
