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

        // A second-generation card: its G1 root key and its G2 root certificate in one folder.
        QVERIFY(writeSyntheticDdd(m_dir.filePath("card2.ddd"), m_dir.filePath("roots2/test.bin"),
                                  {"--gen2", "--write-root-g2", m_dir.filePath("roots2/test.cvc"),
                                   "--surname", "Van Dam", "--first-names", "Jan", "--card-number",
                                   "NL12345678901201"}));
        m_content2 = fileContent(m_dir.filePath("card2.ddd"));
        m_roots2 = loadExtraRoots(m_dir.filePath("roots2"));
        QCOMPARE(m_roots2.size(), size_t(2));
    }

    void secondGeneration_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("roots"); // 0 none, 1 the G1 root key, 2 both roots
        QTest::addColumn<Verification>("verdict");
        QTest::newRow("both roots") << m_content2 << 2 << Verification{Outcome::Valid, {}};
        QTest::newRow("G2 root not configured")
            << m_content2 << 1 << Verification{Outcome::G2RootUnknown, {}};
        QTest::newRow("no root") << m_content2 << 0 << Verification{Outcome::InvalidChain, {}};

        auto changed = [&](int fileId, int kind, bool drop) {
            QList<DddRecord> records = dddRecords(m_content2);
            for (qsizetype i = 0; i < records.size(); ++i) {
                if (records[i].fileId == fileId && records[i].kind == kind) {
                    if (drop)
                        records.removeAt(i);
                    else
                        records[i].value[records[i].value.size() / 2] ^= 0x01;
                    break;
                }
            }
            return dddContent(records);
        };
        QTest::newRow("G2 EF changed after signing")
            << changed(0x0528, 2, false) << 2
            << Verification{Outcome::InvalidSignature, {"BorderCrossings (G2)"}};
        QTest::newRow("G2 signature left out")
            << changed(0x0520, 3, true) << 2
            << Verification{Outcome::InvalidSignature, {"Identification (G2)"}};
        QTest::newRow("G1 EF changed, G2 root not configured")
            << changed(0x0502, 0, false) << 1
            << Verification{Outcome::InvalidSignature, {"EventsData"}};
        QTest::newRow("G2 CA certificate changed")
            << changed(0xC108, 2, false) << 2 << Verification{Outcome::InvalidChain, {}};
    }
    void secondGeneration()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, roots);
        QFETCH(Verification, verdict);
        RootKeys trusted;
        for (const auto& root : m_roots2) {
            const bool g1Key = root.size() == 144;
            if (roots == 2 || (roots == 1 && g1Key))
                trusted.push_back(root);
        }
        const CheckedDownload checked = check(content, trusted);
        QVERIFY2(checked.decoded, qPrintable(checked.error));
        QCOMPARE(checked.verification, verdict);
        QCOMPARE(checked.cardNumber, QString("NL12345678901201"));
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

    void rootsFolderTakesSecondGenerationRootCertificates()
    {
        QTemporaryDir dir;
        const QByteArray root = fileContent(m_dir.filePath("roots2/test.cvc"));
        QVERIFY(root.startsWith("\x7F\x21"));
        QVERIFY(writeContent(dir.filePath("g2.cvc"), root));
        QByteArray forged = root;
        forged[forged.size() - 1] = char(forged[forged.size() - 1] ^ 0x01);
        QVERIFY(writeContent(dir.filePath("forged.cvc"), forged));
        QVERIFY(writeContent(dir.filePath("big.bin"), QByteArray(kMaxRootFileSize + 1, 0x7F)));
        const RootKeys roots = loadExtraRoots(dir.path());
        QCOMPARE(roots.size(), size_t(1));
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(roots[0].data()), qsizetype(roots[0].size())),
            root);
    }

    void cardNumbersAsTheCardLayerFiltersThem()
    {
        QCOMPARE(journalCardNumber("NL1234 5678901201\u00e4-"), QString("NL12345678901201"));
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_content;
    RootKeys m_roots;
    QByteArray m_content2;
    RootKeys m_roots2;
};

QTEST_GUILESS_MAIN(TestDownloadCheck)
#include "test_downloadcheck.moc"
