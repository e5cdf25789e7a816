// Digests of watched files: read again only when size, modification time or inode changed.
#include "filedigestcache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

using namespace tachyra;

namespace {

QByteArray sha256(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}

// Files that have been in the folder for a while, as most of a watched folder is.
bool setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

const QDateTime kAnHourAgo = QDateTime::currentDateTime().addSecs(-3600);

} // namespace

class TestFileDigestCache : public QObject
{
    Q_OBJECT

private:
    QString path(const QString& name) const { return m_dir->path() + "/" + name; }

    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void changesOfTheStampLeadToANewHash_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("content"); // afterwards
        QTest::addColumn<bool>("hashed");
        QTest::newRow("untouched") << "none" << QByteArray("card data 1") << false;
        // A changed stamp with the same content: hashed, and the digest is the known one.
        QTest::newRow("touched") << "touch" << QByteArray("card data 1") << true;
        QTest::newRow("replaced, same size and time")
            << "replace" << QByteArray("card data 2") << true;
        QTest::newRow("grown, same time") << "append" << QByteArray("card data 1+") << true;
    }

    void changesOfTheStampLeadToANewHash()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, content);
        QFETCH(bool, hashed);
        const QString file = path("a.ddd");
        QVERIFY(writeTestFile(file, "card data 1"));
        QVERIFY(setModified(file, kAnHourAgo));
        FileDigestCache cache;
        const auto first = cache.digest(file);
        QVERIFY(first.hashed);
        QCOMPARE(first.sha256, sha256("card data 1"));

        if (change == "touch") {
            QVERIFY(setModified(file, kAnHourAgo.addSecs(60)));
        } else if (change == "replace") { // a new file (new inode) renamed over the old one
            QVERIFY(writeTestFile(path("new.tmp"), content));
            QVERIFY(setModified(path("new.tmp"), kAnHourAgo));
            QVERIFY(::rename(QFile::encodeName(path("new.tmp")), QFile::encodeName(file)) == 0);
        } else if (change == "append") {
            QFile out(file);
            QVERIFY(out.open(QIODevice::Append));
            out.write("+");
            out.close();
            QVERIFY(setModified(file, kAnHourAgo));
        }
        const auto second = cache.digest(file);
        QCOMPARE(second.hashed, hashed);
        QCOMPARE(second.sha256, sha256(content));
        // Remembered again: the next look reads nothing.
        QVERIFY(!cache.digest(file).hashed);
    }

    // A file written moments ago may be written again within the same timestamp tick without
    // changing its stamp, so it is hashed again until it is older than that.
    void recentlyWrittenFileIsNotTrusted()
    {
        const QString file = path("neu.ddd");
        QVERIFY(writeTestFile(file, "eben geschrieben"));
        FileDigestCache cache;
        QVERIFY(cache.digest(file).hashed);
        QVERIFY(writeTestFile(file, "eben GESCHRIEBEN")); // same size, likely the same second
        const auto again = cache.digest(file);
        QVERIFY(again.hashed);
        QCOMPARE(again.sha256, sha256("eben GESCHRIEBEN"));
        QVERIFY(setModified(file, kAnHourAgo));
        QVERIFY(cache.digest(file).hashed);
        QVERIFY(!cache.digest(file).hashed);
    }

    // Unreadable counts as empty and is not remembered: once readable the content counts.
    void unreadableFileIsReadAgain()
    {
        const QString link = path("link.ddd");
        QVERIFY(QFile::link(path("target"), link)); // dangling: cannot be read (also as root)
        FileDigestCache cache;
        const auto missing = cache.digest(link);
        QCOMPARE(missing.sha256, sha256(QByteArray()));
        QVERIFY(writeTestFile(path("target"), "jetzt lesbar"));
        QVERIFY(setModified(path("target"), kAnHourAgo));
        const auto readable = cache.digest(link);
        QVERIFY(readable.hashed);
        QCOMPARE(readable.sha256, sha256("jetzt lesbar"));
    }

    void forgetsFilesNoLongerInTheFolder()
    {
        QVERIFY(writeTestFile(path("a.ddd"), "a"));
        QVERIFY(writeTestFile(path("b.ddd"), "b"));
        QVERIFY(writeTestFile(path("sub/c.ddd"), "c"));
        const QStringList names{"a.ddd", "b.ddd", "sub/c.ddd"};
        for (const QString& name : names) {
            QVERIFY(setModified(path(name), kAnHourAgo));
        }
        FileDigestCache cache;
        for (const QString& name : names) {
            cache.digest(path(name));
        }
        QCOMPARE(cache.size(), 3);
        cache.keepOnly(m_dir->path(), {path("a.ddd")});
        QCOMPARE(cache.size(), 2); // b.ddd forgotten, the sub-folder's file is another folder's
        QVERIFY(!cache.digest(path("a.ddd")).hashed);
        QVERIFY(!cache.digest(path("sub/c.ddd")).hashed);
    }
};

QTEST_GUILESS_MAIN(TestFileDigestCache)
#include "test_filedigestcache.moc"
