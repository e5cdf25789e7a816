#include "verification.h"

#include <QTest>

using namespace tachyra;

Q_DECLARE_METATYPE(tachyra::SignatureReport)
Q_DECLARE_METATYPE(tachyra::Verification)

namespace {
using Outcome = Verification::Outcome;

SignatureReport report(bool chain, std::vector<FileSignature> files)
{
    return {chain, std::move(files)};
}
// A second-generation download whose G1 chain holds and whose G2 chain ends in an unknown root.
SignatureReport g2RootUnknown(std::vector<FileSignature> files)
{
    return {false, std::move(files), true};
}
const FileSignature kIdOk{"Identification", "valid"};
const FileSignature kEventsOk{"Events_Data", "valid"};
const FileSignature kIdG2Ok{"Identification (G2)", "valid", 2};
const FileSignature kIdG2Unchecked{"Identification (G2)", "invalid", 2};
} // namespace

class TestVerification final : public QObject
{
    Q_OBJECT

private slots:
    void judgement_data()
    {
        QTest::addColumn<SignatureReport>("input");
        QTest::addColumn<Verification>("verdict");
        QTest::addColumn<QString>("boxLine");
        QTest::newRow("all valid")
            << report(true, {kIdOk, kEventsOk}) << Verification{Outcome::Valid, {}}
            << "Signaturen geprüft: gültig";
        QTest::newRow("one tampered") << report(true, {kIdOk, {"Events_Data", "invalid"}})
                                      << Verification{Outcome::InvalidSignature, {"Events_Data"}}
                                      << "Achtung: Signatur ungültig (EF Events_Data)";
        QTest::newRow("missing counts as invalid")
            << report(true, {{"Identification", "missing"}, {"Events_Data", "invalid"}})
            << Verification{Outcome::InvalidSignature, {"Identification", "Events_Data"}}
            << "Achtung: Signatur ungültig (EF Identification, EF Events_Data)";
        QTest::newRow("broken chain outweighs valid files")
            << report(false, {kIdOk, kEventsOk}) << Verification{Outcome::InvalidChain, {}}
            << "Achtung: Zertifikatskette ungültig";
        QTest::newRow("both generations valid")
            << report(true, {kIdOk, kIdG2Ok}) << Verification{Outcome::Valid, {}}
            << "Signaturen geprüft: gültig";
        QTest::newRow("second generation tampered")
            << report(true, {kIdOk, {"Places (G2)", "invalid", 2}})
            << Verification{Outcome::InvalidSignature, {"Places (G2)"}}
            << "Achtung: Signatur ungültig (EF Places (G2))";
        QTest::newRow("second generation chain broken")
            << report(false, {kIdOk, kIdG2Unchecked}) << Verification{Outcome::InvalidChain, {}}
            << "Achtung: Zertifikatskette ungültig";
        QTest::newRow("second generation root unknown")
            << g2RootUnknown({kIdOk, kIdG2Unchecked}) << Verification{Outcome::G2RootUnknown, {}}
            << "Achtung: 2. Generation nicht geprüft (Wurzelzertifikat der 2. Generation nicht "
               "hinterlegt); 1. Generation gültig";
        QTest::newRow("root unknown, first generation tampered")
            << g2RootUnknown({{"Identification", "invalid"}, kIdG2Unchecked})
            << Verification{Outcome::InvalidSignature, {"Identification"}}
            << "Achtung: Signatur ungültig (EF Identification)";
        QTest::newRow("nothing signed proves nothing")
            << report(true, {}) << Verification{Outcome::NotChecked, {}}
            << "Achtung: Signaturen konnten nicht geprüft werden";
    }
    void judgement()
    {
        QFETCH(SignatureReport, input);
        QFETCH(Verification, verdict);
        QFETCH(QString, boxLine);
        const Verification judged = judge(input);
        QCOMPARE(judged, verdict);
        QCOMPARE(verificationBoxLine(judged), boxLine);
        // What the journal stores reads back as the same verdict.
        QCOMPARE(verificationFromCode(verdictCode(judged)), judged);
    }

    void shortTexts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("valid") << "valid"
                               << "gültig";
        QTest::newRow("signature") << "invalid-signature:Identification"
                                   << "Signatur ungültig (EF Identification)";
        QTest::newRow("chain") << "invalid-chain"
                               << "Zertifikatskette ungültig";
        QTest::newRow("not checked") << "not-checked"
                                     << "nicht geprüft";
        QTest::newRow("second generation root unknown") << "g2-root-unknown"
                                                        << "2. Generation nicht geprüft";
        QTest::newRow("unknown") << "something-new"
                                 << "nicht geprüft";
        QTest::newRow("old row without verdict") << ""
                                                 << "";
    }
    void shortTexts()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QCOMPARE(verificationShortText(code), text);
    }

    void logLineNamesEveryFile()
    {
        const SignatureReport input = report(true, {kIdOk, {"Events_Data", "invalid"}});
        QCOMPARE(verificationLogLine("a.ddd", input, judge(input)),
                 QString("Signature check of a.ddd: invalid-signature:Events_Data; chain valid; "
                         "Identification=valid Events_Data=invalid"));
    }
};

QTEST_GUILESS_MAIN(TestVerification)
#include "test_verification.moc"
