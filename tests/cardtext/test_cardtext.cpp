#include <cardtext/cardtext.h>

#include <QtTest>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> raw(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

} // namespace

class TestCardText final : public QObject
{
    Q_OBJECT

private slots:
    void decodesByCodePage_data()
    {
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        QTest::newRow("latin-1, space padding") << 1 << QByteArray("M\xFCller    ") << u"Müller"_qs;
        QTest::newRow("latin-2 Polish") << 2
                                        << QByteArray("\xA3\xF3"
                                                      "d\xBC")
                                        << u"Łódź"_qs;
        QTest::newRow("latin-2 Czech") << 2 << QByteArray("Dvo\xF8\xE1k") << u"Dvořák"_qs;
        QTest::newRow("Cyrillic part 5") << 5 << QByteArray("\xB8\xD2\xD0\xDD") << u"Иван"_qs;
        QTest::newRow("Greek part 7") << 7 << QByteArray("\xC1\xE8\xDE\xED\xE1") << u"Αθήνα"_qs;
        QTest::newRow("Turkish part 9") << 9
                                        << QByteArray("\xDE"
                                                      "ahin")
                                        << u"Şahin"_qs;
        QTest::newRow("euro sign part 15") << 15 << QByteArray("\xA4") << u"€"_qs;
        QTest::newRow("Romanian part 16") << 16
                                          << QByteArray("\xAA"
                                                        "tefan")
                                          << u"Ștefan"_qs;
        QTest::newRow("leading blanks and NUL padding")
            << 1 << QByteArray("  Jan\0\0\0", 8) << u"Jan"_qs;
        QTest::newRow("inner blanks kept") << 1 << QByteArray("Van  Dam ") << u"Van  Dam"_qs;
        QTest::newRow("inner control character marked") << 1
                                                        << QByteArray("A\x01"
                                                                      "B")
                                                        << u"A\uFFFDB"_qs;
        QTest::newRow("undefined byte of part 3") << 3 << QByteArray("X\xA5") << u"X\uFFFD"_qs;
        QTest::newRow("code page 0 read as latin-1") << 0 << QByteArray("Jos\xE9") << u"José"_qs;
        QTest::newRow("part 12 does not exist: latin-1") << 12 << QByteArray("\xE9") << u"é"_qs;
        QTest::newRow("unknown page 40: latin-1") << 40 << QByteArray("\xC4") << u"Ä"_qs;
        QTest::newRow("0xFF page, 0xFF padding") << 255 << QByteArray("ABC\xFF\xFF") << u"ABC"_qs;
        QTest::newRow("0xFF page, nothing but padding")
            << 255 << QByteArray(35, '\xFF') << QString();
        QTest::newRow("latin-1 keeps a final y-umlaut") << 1 << QByteArray("Ma\xFF") << u"Maÿ"_qs;
        QTest::newRow("empty") << 1 << QByteArray() << QString();
    }

    void decodesByCodePage()
    {
        QFETCH(int, codePage);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const std::vector<unsigned char> input = raw(bytes);
        const std::string text = decodeCardText(static_cast<unsigned char>(codePage), input);
        QCOMPARE(QString::fromStdString(text), expected);
        QVERIFY(QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8() ==
                QByteArray::fromStdString(text)); // valid UTF-8, round trip exact
    }

    void everyByteOfEveryCodePageGivesValidUtf8()
    {
        std::vector<unsigned char> all(256);
        for (int i = 0; i < 256; ++i)
            all[std::size_t(i)] = static_cast<unsigned char>(i);
        for (int page = 0; page < 256; ++page) {
            const std::string text = decodeCardText(static_cast<unsigned char>(page), all);
            QVERIFY2(QString::fromStdString(text).toStdString() == text,
                     qPrintable(QString("code page %1").arg(page)));
        }
    }

    void transliterates_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("umlaut") << u"Müller"_qs << "Mueller";
        QTest::newRow("umlaut in capitals") << u"MÜLLER"_qs << "MUELLER";
        QTest::newRow("capital umlaut first") << u"Ärger"_qs << "Aerger";
        QTest::newRow("capital umlaut last") << u"KLÖ"_qs << "KLOE";
        QTest::newRow("sharp s") << u"Straße"_qs << "Strasse";
        QTest::newRow("capital sharp s") << u"STRAẞE"_qs << "STRASSE";
        QTest::newRow("O and U umlaut") << u"Ölüz"_qs << "Oeluez";
        QTest::newRow("Spanish accents") << u"José Núñez"_qs << "Jose_Nunez";
        QTest::newRow("Polish") << u"Łódź"_qs << "Lodz";
        QTest::newRow("Czech") << u"Dvořák"_qs << "Dvorak";
        QTest::newRow("Turkish") << u"Şahin Iğdır"_qs << "Sahin_Igdir";
        QTest::newRow("Danish") << u"Ærø Søren"_qs << "Aero_Soren";
        QTest::newRow("Romanian") << u"Ștefan Țurcan"_qs << "Stefan_Turcan";
        QTest::newRow("Greek") << u"Αθήνα"_qs << "Athina";
        QTest::newRow("Greek capitals") << u"ΘΕΟΔΩΡΟΣ"_qs << "THEODOROS";
        QTest::newRow("Greek final sigma") << u"Νίκος"_qs << "Nikos";
        QTest::newRow("Cyrillic") << u"Иван Щукин"_qs << "Ivan_Shchukin";
        QTest::newRow("Cyrillic capitals") << u"ЖУКОВ"_qs << "ZHUKOV";
        QTest::newRow("Cyrillic soft sign") << u"Игорь"_qs << "Igor";
        QTest::newRow("Ukrainian and Serbian") << u"Їжак Љубиша"_qs << "Yizhak_Ljubisha";
        QTest::newRow("ASCII letters, digits, dash") << u"12-BXL-4"_qs << "12-BXL-4";
        QTest::newRow("punctuation") << u"O'Brien/Smith."_qs << "O_Brien_Smith_";
        QTest::newRow("other scripts") << u"日本"_qs << "__";
        QTest::newRow("replacement character") << u"A\uFFFDB"_qs << "A_B";
        QTest::newRow("empty") << QString() << "";
    }

    void transliterates()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(asciiTransliteration(input.toStdString())), expected);
    }

    void brokenUtf8BecomesUnderscores_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lone continuation byte") << QByteArray("a\x80"
                                                              "b")
                                                << "a_b";
        QTest::newRow("truncated sequence at end") << QByteArray("a\xC3") << "a_";
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << "__";
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << "___";
        QTest::newRow("0xFF") << QByteArray("\xFF") << "_";
    }

    void brokenUtf8BecomesUnderscores()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(asciiTransliteration(input.toStdString())), expected);
    }
};

QTEST_GUILESS_MAIN(TestCardText)
#include "test_cardtext.moc"
