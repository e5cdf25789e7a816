#include "archive.h"
#include "clock.h"

#include <fakepcsc.h>
#include <tvxcard/driverid.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "portableworkdir.h"
#include "testfiles.h"

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

using namespace tachyra;

namespace {

std::vector<unsigned char> bytes(std::size_t size, unsigned char seed)
{
    std::vector<unsigned char> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return data;
}

QByteArray asByteArray(const std::vector<unsigned char>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

void touch(const QString& path)
{
    QVERIFY(writeTestFile(path));
}

} // namespace

// Every case runs in a portable working directory of its own, so the archive is a temp folder.
class TestArchive : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        m_archive = m_dir->filePath("data/Archiv");
    }

    void cleanup()
    {
        QFile::setPermissions(m_archive, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_dir.reset();
    }

    void directoryIsCreatedOnceAndAbsolute()
    {
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable("Creating archive directory  \"" + m_archive + "\""));
        QCOMPARE(archiveGetDirectory(), m_archive);
        QVERIFY(QDir(m_archive).exists());
        QCOMPARE(archiveGetDirectory(), m_archive);
    }

    void directoryThatCannotBeCreatedThrows()
    {
        QVERIFY(QDir().mkpath("data"));
        touch("data/Archiv"); // a file where the folder should be
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, archiveGetDirectory());
        try {
            archiveGetDirectory();
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString(error.what()), QString("Failed to create archive!"));
        }
    }

    void fileName_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("surnames");
        QTest::addColumn<QString>("prenames");
        QTest::addColumn<QString>("cardNum");
        QTest::addColumn<QString>("expected");

        const QDateTime march(QDate(2025, 3, 3), QTime(14, 5, 59));
        QTest::newRow("example") << march << "Van Dam"
                                 << "Jan"
                                 << "D12345"
                                 << "C_20250303_1405_Van_Dam_Jan_D12345.ddd";
        QTest::newRow("midnight, single digits") << QDateTime(QDate(2024, 1, 9), QTime(0, 7)) << "A"
                                                 << "B"
                                                 << "1"
                                                 << "C_20240109_0007_A_B_1.ddd";
        QTest::newRow("afternoon is 24h") << QDateTime(QDate(2024, 12, 31), QTime(23, 59)) << "X"
                                          << "Y Z"
                                          << "9"
                                          << "C_20241231_2359_X_Y_Z_9.ddd";
        QTest::newRow("umlauts as ae, oe, ue, ss")
            << march << QString::fromUtf8("Müller-Weiß") << QString::fromUtf8("Jörg Änne") << "D1"
            << "C_20250303_1405_Mueller-Weiss_Joerg_Aenne_D1.ddd";
        QTest::newRow("upper-case word")
            << march << QString::fromUtf8("MÜLLER") << QString::fromUtf8("ÖZGÜR") << "D1"
            << "C_20250303_1405_MUELLER_OEZGUER_D1.ddd";
        QTest::newRow("accents dropped") << march << QString::fromUtf8("Dvořák Łukasiewicz")
                                         << QString::fromUtf8("François") << "D1"
                                         << "C_20250303_1405_Dvorak_Lukasiewicz_Francois_D1.ddd";
        QTest::newRow("Greek and Cyrillic")
            << march << QString::fromUtf8("Παπαδόπουλος") << QString::fromUtf8("Щукин") << "D1"
            << "C_20250303_1405_Papadopoylos_Shchukin_D1.ddd";
        QTest::newRow("anything else non-ASCII")
            << march << QString::fromUtf8("李�") << QString::fromUtf8("A€B") << "D1"
            << "C_20250303_1405____A_B_D1.ddd";
        QTest::newRow("ASCII punctuation as before")
            << march << "O'Brien <b>"
            << "Jean-Luc"
            << "D1"
            << "C_20250303_1405_O'Brien_<b>_Jean-Luc_D1.ddd";
        QTest::newRow("empty first names") << march << "Solo"
                                           << ""
                                           << "D1"
                                           << "C_20250303_1405_Solo__D1.ddd";
        QTest::newRow("separators cannot leave the archive")
            << march << "../../etc"
            << "a\\b"
            << "D1"
            << "C_20250303_1405_.._.._etc_a_b_D1.ddd";
        QTest::newRow("control bytes from the card")
            << march << QString("Nul") + QChar(0) + "x" << QString("Tab\t") << "D1"
            << "C_20250303_1405_Nul_x_Tab__D1.ddd";
    }

    void fileName()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, surnames);
        QFETCH(QString, prenames);
        QFETCH(QString, cardNum);
        QFETCH(QString, expected);
        QCOMPARE(archiveFileName(when, surnames, prenames, cardNum), expected);
    }

    // 35 letters per name that become four ASCII letters each: the names are cut so that the
    // whole name, card number and extension kept, fits the file system's 255 bytes.
    void longNamesAreCutToTheFileSystemLimit_data()
    {
        QTest::addColumn<QString>("surnames");
        QTest::addColumn<QString>("prenames");
        QTest::addColumn<int>("surnameLength");
        QTest::addColumn<int>("prenameLength");
        const QString shch = QString(35, QChar(0x0429));
        QTest::newRow("both long") << shch << shch << 109 << 108;
        QTest::newRow("short first names") << shch << "Jan" << 140 << 3;
        QTest::newRow("short surname") << "Li" << shch << 2 << 140;
        QTest::newRow("only the surname too long")
            << QString(70, QChar(0x0429)) << "Jan" << 214 << 3;
    }
    void longNamesAreCutToTheFileSystemLimit()
    {
        QFETCH(QString, surnames);
        QFETCH(QString, prenames);
        QFETCH(int, surnameLength);
        QFETCH(int, prenameLength);
        const QString name = archiveFileName(QDateTime(QDate(2025, 3, 3), QTime(14, 5)), surnames,
                                             prenames, "D123456789012345");
        QVERIFY2(QFile::encodeName(name).size() <= 255, qPrintable(name));
        QVERIFY(name.startsWith("C_20250303_1405_"));
        QVERIFY(name.endsWith("_D123456789012345.ddd"));
        const QStringList parts = name.mid(16).chopped(21).split(u'_');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].size(), surnameLength);
        QCOMPARE(parts[1].size(), prenameLength);
    }

    // A card of Cyrillic names (ISO/IEC 8859-5) of 35 letters each is stored, under a name the
    // file system takes, with the names decoded by their code page.
    void cardWithLongForeignNamesIsStored()
    {
        const tvxcard::DriverID id(fakepcsc::makeIdentification(
            "D123456789012345", std::string(35, '\xC9'), std::string(35, '\xC9'), 5, 5));
        Clock::ScopedOverride fixed(QDateTime(QDate(2025, 3, 3), QTime(14, 5, 42)));
        const auto data = bytes(777, 5);
        const QString name = archiveWriteData(id, data);
        QVERIFY(name.startsWith("C_20250303_1405_ShchShch"));
        QCOMPARE(QFile::encodeName(name).size(), 255);
        QCOMPARE(readTestFile(m_archive + "/" + name), asByteArray(data));
        QCOMPARE(QDir(m_archive).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    void clockOverrideDrivesTheName()
    {
        Clock::ScopedOverride fixed(QDateTime(QDate(2025, 3, 3), QTime(14, 5)));
        QCOMPARE(archiveFileName(Clock::now(), "Van Dam", "Jan", "D12345"),
                 QString("C_20250303_1405_Van_Dam_Jan_D12345.ddd"));
    }

    void downloadIsStoredUnderTheNameFromCardAndClock()
    {
        // Names and card number as the card holds them: padded with spaces.
        const tvxcard::DriverID id(
            fakepcsc::makeIdentification("D12345          ", "Van  Dam", "Jan"));
        Clock::ScopedOverride fixed(QDateTime(QDate(2025, 3, 3), QTime(14, 5, 42)));
        const auto data = bytes(777, 5);
        const QString name = archiveWriteData(id, data);
        QCOMPARE(name, QString("C_20250303_1405_Van_Dam_Jan_D12345.ddd"));
        QCOMPARE(readTestFile(m_archive + "/" + name), asByteArray(data));
    }

    void writeStoresExactBytesAndReplacesSameName()
    {
        const auto first = bytes(5000, 1);
        const auto second = bytes(123, 9);
        const QString name = "C_20250303_1405_Van_Dam_Jan_D12345.ddd";
        QCOMPARE(archiveWriteFile(name, first), name);
        QCOMPARE(readTestFile(m_archive + "/" + name), asByteArray(first));
        QCOMPARE(archiveWriteFile(name, second), name);
        QCOMPARE(readTestFile(m_archive + "/" + name), asByteArray(second));
        // Nothing else is left behind, not even hidden temporary files.
        QCOMPARE(QDir(m_archive).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    void emptyDownloadIsAnEmptyFile()
    {
        QCOMPARE(archiveWriteFile("e.ddd", {}), QString("e.ddd"));
        QVERIFY(QFileInfo::exists(m_archive + "/e.ddd"));
        QCOMPARE(QFileInfo(m_archive + "/e.ddd").size(), 0);
    }

    void failedWriteLeavesNothingAndThrows_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("read-only folder") << 0;
        QTest::newRow("file size limit (disk full)") << 1;
        QTest::newRow("a folder holds the name") << 2;
    }

    void failedWriteLeavesNothingAndThrows()
    {
        QFETCH(int, how);
        const QString name = "C_20250303_1405_Van_Dam_Jan_D12345.ddd";
        archiveGetDirectory();
        rlimit previous{};
        auto* previousHandler = SIG_DFL;
        switch (how) {
        case 0:
            if (::geteuid() == 0) {
                QSKIP("root writes into read-only folders; the other rows cover the failure");
            }
            QVERIFY(QFile::setPermissions(m_archive, QFile::ReadOwner | QFile::ExeOwner));
            break;
        case 1:
            // Works for root too: the kernel refuses writes past RLIMIT_FSIZE with EFBIG.
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
            previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            {
                rlimit small = previous;
                small.rlim_cur = 1000;
                QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            break;
        case 2:
            QVERIFY(QDir(m_archive).mkdir(name));
            break;
        }

        QString message;
        try {
            archiveWriteFile(name, bytes(100000, 3));
        } catch (const std::runtime_error& error) {
            message = QString::fromUtf8(error.what());
        }
        if (how == 1) {
            ::setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, previousHandler);
        }
        QVERIFY2(message.startsWith("Failed to write archive file " + name + ": "),
                 qPrintable(message));
        QVERIFY(!QFileInfo(m_archive + "/" + name).isFile());
        QFile::setPermissions(m_archive, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QStringList left = QDir(m_archive).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    void fileNameThatIsNoBareNameIsRefused()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, archiveWriteFile("../x.ddd", {1}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, archiveWriteFile("", {1}));
    }

    void listingMatchesExtensionInAnyCaseOnceAndIgnoresFolders()
    {
        archiveGetDirectory();
        for (const char* name : {"b.DDD", "a.ddd", "C.Ddd", "d.txt", "e.ddd.part", ".hidden.ddd"}) {
            touch(m_archive + "/" + name);
        }
        QVERIFY(QDir(m_archive).mkdir("x.ddd"));
        QVERIFY(QDir(m_archive).mkdir("defekt"));
        touch(m_archive + "/defekt/z.ddd");

        QStringList names;
        for (const QFileInfo& info : archiveGetDddFiles()) {
            names << info.fileName();
            QVERIFY(info.isAbsolute());
        }
        QCOMPARE(names, (QStringList{"a.ddd", "b.DDD", "C.Ddd"}));
    }

    void emptyArchiveListsNothing() { QVERIFY(archiveGetDddFiles().isEmpty()); }

    void listingQuarantinesUnprintableNames()
    {
        archiveGetDirectory();
        const QString bad = QString::fromUtf8("Fahrer_Müller.ddd");
        touch(m_archive + "/" + bad);
        touch(m_archive + "/Fahrer_Mueller.ddd");
        const auto files = archiveGetDddFiles();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().fileName(), QString("Fahrer_Mueller.ddd"));
        QVERIFY(QFileInfo::exists(m_archive + "/defekt/" + bad));
    }

private:
    std::unique_ptr<PortableWorkDir> m_dir;
    QString m_archive;
};

QTEST_GUILESS_MAIN(TestArchive)
#include "test_archive.moc"
