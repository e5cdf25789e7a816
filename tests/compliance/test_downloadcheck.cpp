#include "downloadcheck.h"
#include "simfiles.h"
#include "trustedroots.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace tachyra;

Q_DECLARE_METATYPE(tachyra::Verification)

namespace {
using Outcome = Verification::Outcome;

CheckedDownload check(const QByteArray& content, const RootKeys& roots)
{
    const auto* data = reinterpret_cast<const unsigned char*>(content.constData());
    return checkDownload(std::span(data, static_cast<size_t>(content.size())), roots);
}
} // namespace

// The verification on the simulator's real bytes, with the decoder and the real key check.
class TestDownloadCheck final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeSyntheticDdd(
            m_dir.filePath("card.ddd"), m_dir.filePath("roots/test.bin"),
            {"--surname", "Van Dam", "--first-names", "Jan", "--card-number", "NL12345678901201"}));
        m_content = fileContent(m_dir.filePath("card.ddd"));
        m_roots = loadExtraRoots(m_dir.filePath("roots"));
        QCOMPARE(m_roots.size(), size_t(1));
    }

    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("withRoot");
        QTest::addColumn<Verification>("verdict");

        QTest::newRow("as read, test root trusted")
            << m_content << true << Verification{Outcome::Valid, {}};
        QTest::newRow("test root unknown")
            << m_content << false << Verification{Outcome::InvalidChain, {}};

        QList<DddRecord> records = dddRecords(m_content);
        QVERIFY(!records.isEmpty());
        QList<DddRecord> tampered = records;
        for (DddRecord& record : tampered) {
            if (record.fileId == 0x0502 && record.kind == 0) {
                record.value[record.value.size() / 2] ^= 0x01;
            }
        }
        QTest::newRow("one EF changed after signing")
            << dddContent(tampered) << true
            << Verification{Outcome::InvalidSignature, {"EventsData"}};

        // Another program may write the EFs in another order; each keeps its signature behind.
        QList<DddRecord> reordered;
        for (auto it = records.crbegin(); it != records.crend(); ++it) {
            if (it->kind == 1) {
                continue;
            }
            reordered.append(*it);
            const auto signature = std::find_if(records.cbegin(), records.cend(), [&](auto& r) {
                return r.fileId == it->fileId && r.kind == 1;
            });
            if (signature != records.cend()) {
                reordered.append(*signature);
            }
        }
        QCOMPARE(reordered.size(), records.size());
        QTest::newRow("records in foreign order")
            << dddContent(reordered) << true << Verification{Outcome::Valid, {}};
    }
    void verdicts()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, withRoot);
        QFETCH(Verification, verdict);
        const CheckedDownload checked = check(content, withRoot ? m_roots : RootKeys{});
        QVERIFY2(checked.decoded, qPrintable(checked.error));
        QCOMPARE(checked.verification, verdict);
        QCOMPARE(checked.cardNumber, QString("NL12345678901201"));
        QCOMPARE(checked.surname, QString("Van Dam"));
        QCOMPARE(checked.firstNames, QString("Jan"));
    }

    void undecodableBytesAreNotChecked_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("this is not a card download\n");
        QTest::newRow("cut in a record") << m_content.left(700);
    }
    void undecodableBytesAreNotChecked()
    {
        QFETCH(QByteArray, content);
        const CheckedDownload checked = check(content, m_roots);
        if (checked.decoded) {
            // Partly readable: it must not pass as verified.
            QVERIFY(checked.verification.outcome != Outcome::Valid);
        } else {
            QVERIFY(!checked.error.isEmpty());
            QCOMPARE(checked.verification.outcome, Outcome::NotChecked);
        }
    }

    void rootsFolderTakesOnlyKeySizedFiles()
    {
        QTemporaryDir dir;
        QVERIFY(
            writeContent(dir.filePath("good.bin"), fileContent(m_dir.filePath("roots/test.bin"))));
        QVERIFY(writeContent(dir.filePath("short.bin"), QByteArray(143, 'x')));
        QVERIFY(writeContent(dir.filePath("README"), "test roots"));
        QCOMPARE(loadExtraRoots(dir.path()).size(), size_t(1));
        QVERIFY(loadExtraRoots(dir.filePath("missing")).empty());
    }

    void cardNumbersAsTheCardLayerFiltersThem()
    {
        QCOMPARE(journalCardNumber("NL1234 5678901201\u00e4-"), QString("NL12345678901201"));
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_content;
    RootKeys m_roots;
};

QTEST_GUILESS_MAIN(TestDownloadCheck)
#include "test_downloadcheck.moc"
