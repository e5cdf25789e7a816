#include "filecontent.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

using namespace tachyra;

// The file digest is computed in blocks through libcrypto: every size around the block edges
// must give the digest of the whole content.
class TestFileContent : public QObject
{
    Q_OBJECT

private slots:
    void sha256OfWholeFile_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {0, 1, 55, 64, 65535, 65536, 65537, 3 * 65536 + 7}) {
            QTest::newRow(qPrintable(QString::number(size))) << size;
        }
    }

    void sha256OfWholeFile()
    {
        QFETCH(int, size);
        QByteArray content(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i) {
            content[i] = static_cast<char>((i * 131) ^ (i >> 8));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("file.ddd");
        QVERIFY(writeTestFile(path, content));
        QCOMPARE(fileSha256(path), QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    }

    void unreadableFileHasNoDigest()
    {
        QTemporaryDir dir;
        QVERIFY(!fileSha256(dir.filePath("missing.ddd")));
        QVERIFY(!fileSha256(dir.path())); // a folder opens but cannot be read
        QVERIFY(!sameFileContent(dir.filePath("missing.ddd"), dir.filePath("missing.ddd")));
    }
};

QTEST_GUILESS_MAIN(TestFileContent)
#include "test_filecontent.moc"
