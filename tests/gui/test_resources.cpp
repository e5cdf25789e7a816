#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// A resource path that names no file gives an empty icon and no error at run time, so every
// icon the sources and forms name is looked up here.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void everyReferencedIconExists_data()
    {
        QTest::addColumn<QString>("resource");
        const QRegularExpression reference(":/icons/img/[^\"<]+");
        QSet<QString> seen;
        QDirIterator it(SOURCE_APP_DIR, {"*.cpp", "*.h", "*.ui"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            auto matches = reference.globalMatch(text);
            while (matches.hasNext()) {
                const QString resource = matches.next().captured();
                if (!seen.contains(resource)) {
                    seen.insert(resource);
                    QTest::newRow(qPrintable(resource)) << resource;
                }
            }
        }
        QVERIFY(seen.contains(":/icons/img/png/logo_256x256.png"));
    }

    void everyReferencedIconExists()
    {
        QFETCH(QString, resource);
        QVERIFY2(QFile::exists(resource), qPrintable(resource));
        QVERIFY(!QIcon(resource).isNull());
    }
};

QTEST_MAIN(TestResources)
#include "test_resources.moc"
