// The page's files are embedded below ":/static/" byte for byte, with D3 7.8.4 and the build's
// parsing-service address.
#include <QFile>
#include <QTest>

class TestStaticResources final : public QObject
{
    Q_OBJECT

private slots:
    void everyFileEmbedded_data();
    void everyFileEmbedded();
    void d3Version();
    void parserAddressFromBuild();
};

static QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void TestStaticResources::everyFileEmbedded_data()
{
    QTest::addColumn<QString>("name");
    const QList<QByteArray> names = readAll(QStringLiteral(STATIC_MANIFEST)).split('\n');
    QVERIFY(names.size() > 20);
    for (const QByteArray& name : names) {
        if (!name.isEmpty()) {
            QTest::newRow(name.constData()) << QString::fromUtf8(name);
        }
    }
}

void TestStaticResources::everyFileEmbedded()
{
    QFETCH(QString, name);
    const QByteArray embedded = readAll(QStringLiteral(":/static/") + name);
    QVERIFY2(!embedded.isEmpty(), qPrintable(name));
    QCOMPARE(embedded, readAll(QStringLiteral(STATIC_DIR "/") + name));
}

void TestStaticResources::d3Version()
{
    QVERIFY(
        readAll(QStringLiteral(":/static/js/package/dist/d3.js")).contains("version = \"7.8.4\""));
}

void TestStaticResources::parserAddressFromBuild()
{
    QVERIFY(readAll(QStringLiteral(":/static/js/config.js"))
                .contains("export const DDD_PARSER_URL = '" DDD_PARSER_URL "';"));
}

QTEST_GUILESS_MAIN(TestStaticResources)
#include "tst_static_resources.moc"
