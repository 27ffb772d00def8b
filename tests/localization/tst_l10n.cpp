#include <QJSEngine>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "localization/l10n.h"

namespace {
// Sorted with repeats kept, so two texts match when they use the same placeholders equally often,
// in whatever word order: "{h}:{p}" and "{p} {h}" both give {h}, {p}.
QStringList placeholders(const QString &text)
{
    // Only lower-case ASCII letters count; something like {Q} or {x1} would go unnoticed here.
    static const QRegularExpression pattern(QStringLiteral("\\{[a-z]+\\}"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}
} // namespace

class TstL10n : public QObject
{
    Q_OBJECT
private slots:
    void everyLanguageHasEveryKeyWithTheSamePlaceholders()
    {
        const QStringList keys = L10n::keys();
        QCOMPARE(keys.size(), 104);
        QCOMPARE(keys.first(), QStringLiteral("new_chat"));
        QCOMPARE(keys.last(), QStringLiteral("show_token"));
        const QHash<QString, QString> english = L10n::column(QStringLiteral("en"));
        QCOMPARE(L10n::languages().size(), 13);
        for (const L10n::Language &language : L10n::languages()) {
            const QHash<QString, QString> column = L10n::column(language.code);
            QCOMPARE(column.size(), 104);
            for (const QString &key : keys) {
                QVERIFY2(column.contains(key), qPrintable(language.code + QLatin1Char(' ') + key));
                QVERIFY2(!column.value(key).isEmpty(), qPrintable(language.code + QLatin1Char(' ') + key));
                QCOMPARE(placeholders(column.value(key)), placeholders(english.value(key)));
            }
        }
    }

    void lookupFollowsTheCurrentLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("en") << "en" << "new_chat" << "New Chat";
        QTest::newRow("de new chat") << "de" << "new_chat" << "Neuer Chat";
        QTest::newRow("de thinking") << "de" << "thinking" << "Velmok denkt nach";
        // tr() fills nothing in, so {q} is expected to come back untouched.
        QTest::newRow("ko fixed quotes") << "ko" << "no_chats_found" << "\"{q}\" 검색 결과 없음";
        QTest::newRow("ar") << "ar" << "new_chat" << "محادثة جديدة";
        QTest::newRow("unknown code falls back to English") << "xx" << "thinking" << "Velmok is thinking";
        QTest::newRow("upper-case code is unknown") << "DE" << "new_chat" << "New Chat";
        // The result is the key itself, neither an empty string nor an English text.
        QTest::newRow("missing key gives the key") << "fr" << "no_such_key" << "no_such_key";
        // clang-format on
    }
    void lookupFollowsTheCurrentLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        L10n l10n{nullptr};
        l10n.setCurrent(language);
        QCOMPARE(l10n.tr(key), expected);
    }

    // Values are passed as an ordered list because entries are applied one after another. An entry
    // doesn't rescan its own value: the {q} inside "{x} {q}" stays as it is.
    void placeholdersAreFilledInOrder()
    {
        L10n l10n{nullptr};
        QCOMPARE(l10n.trP(QStringLiteral("rag_configured"), {{QStringLiteral("h"), QStringLiteral("example.org")},
                                                             {QStringLiteral("p"), QStringLiteral("8080")},
                                                             {QStringLiteral("m"), QStringLiteral("llama")}}),
                 QStringLiteral("RAG upload configured: example.org:8080 (model: llama)"));
        // A value is inserted as it is, braces and all.
        QCOMPARE(l10n.trP(QStringLiteral("no_chats_found"), {{QStringLiteral("q"), QStringLiteral("{x} {q}")}}),
                 QStringLiteral("No chats found for \"{x} {q}\""));
        // A later entry replaces placeholders that an earlier value brought in.
        QCOMPARE(L10n::fillValues(QStringLiteral("{a}"), {{QStringLiteral("a"), QStringLiteral("{b}")},
                                                          {QStringLiteral("b"), QStringLiteral("B")}}),
                 QStringLiteral("B"));
        // Missing entries leave their placeholder; extra entries change nothing.
        QCOMPARE(l10n.trP(QStringLiteral("rag_configured"), {{QStringLiteral("z"), QStringLiteral("1")}}),
                 QStringLiteral("RAG upload configured: {h}:{p} (model: {m})"));
    }

    void displayedValuesAreIsolated_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        const QString fsi(QChar(0x2068));
        const QString pdi(QChar(0x2069));
        const QString title = QStringLiteral("nail polish remover after feeding");
        QTest::newRow("title ar") << "ar"
                                  << "delete_chat_body"
                                  << "title" << title
                                  << QString::fromUtf8("هل تريد حذف \"") + fsi + title + pdi
                                         + QString::fromUtf8("\" نهائيًا؟");
        QTest::newRow("title en") << "en"
                                  << "delete_chat_body"
                                  << "title" << QString::fromUtf8("حديقة")
                                  << QStringLiteral("Delete \"") + fsi + QString::fromUtf8("حديقة") + pdi
                                         + QStringLiteral("\" permanently?");
        QTest::newRow("query ar") << "ar"
                                  << "no_chats_found"
                                  << "q"
                                  << "roses?" << QString::fromUtf8("لا نتائج لـ \"") + fsi + "roses?" + pdi + "\"";
        QTest::newRow("query en") << "en"
                                  << "no_chats_found"
                                  << "q"
                                  << "{q}" << QStringLiteral("No chats found for \"") + fsi + "{q}" + pdi + "\"";
        QTest::newRow("file ar") << "ar"
                                 << "chat_saved"
                                 << "f"
                                 << "notes.md" << QString::fromUtf8("تم حفظ المحادثة: ") + fsi + "notes.md" + pdi;
        QTest::newRow("file en") << "en"
                                 << "chat_saved"
                                 << "f"
                                 << "notes.md" << QStringLiteral("Chat saved: ") + fsi + "notes.md" + pdi;
        QTest::newRow("error ar") << "ar"
                                  << "failed_save"
                                  << "e"
                                  << "disk full."
                                  << QString::fromUtf8("تعذّر حفظ المحادثة: ") + fsi + "disk full." + pdi;
        QTest::newRow("error en") << "en"
                                  << "failed_save"
                                  << "e"
                                  << "disk full." << QStringLiteral("Failed to save chat: ") + fsi + "disk full." + pdi;
        QTest::newRow("address ar") << "ar"
                                    << "unable_open"
                                    << "x"
                                    << "example.org" << QString::fromUtf8("تعذّر فتح ") + fsi + "example.org" + pdi;
        QTest::newRow("address en") << "en"
                                    << "unable_open"
                                    << "x"
                                    << "example.org" << QStringLiteral("Unable to open ") + fsi + "example.org" + pdi;
        QTest::newRow("host ar") << "ar"
                                 << "upload_tip"
                                 << "h"
                                 << "rag.example"
                                 << QString::fromUtf8("رفع ملف إلى RAG (") + fsi + "rag.example" + pdi + ")";
        QTest::newRow("host en") << "en"
                                 << "upload_tip"
                                 << "h"
                                 << "rag.example"
                                 << QStringLiteral("Upload file to RAG (") + fsi + "rag.example" + pdi + ")";
    }

    void displayedValuesAreIsolated()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        L10n l10n{nullptr};
        l10n.setCurrent(language);
        QCOMPARE(l10n.trPIsolated(key, {{name, value}}), expected);

        // The QML side gives the same text from a JS object.
        QJSEngine engine;
        QJSValue values = engine.newObject();
        values.setProperty(name, value);
        QCOMPARE(l10n.fillIsolated(l10n.tr(key), values), expected);

        // The plain forms, used for stored and logged texts, stay without marks.
        const QString plain = l10n.trP(key, {{name, value}});
        QVERIFY(!plain.contains(QChar(0x2068)) && !plain.contains(QChar(0x2069)));
        QCOMPARE(l10n.fill(l10n.tr(key), values), plain);
    }

    void directionAndSupport()
    {
        L10n l10n{nullptr};
        QVERIFY(!l10n.isRtl());
        l10n.setCurrent(QStringLiteral("ar"));
        QVERIFY(l10n.isRtl());
        QVERIFY(L10n::isSupported(QStringLiteral("th")));
        QVERIFY(!L10n::isSupported(QStringLiteral("TH")));
        QVERIFY(!L10n::isSupported(QString()));
        // Pins the order of the list too: a language inserted before index 10 shifts this one.
        QCOMPARE(L10n::languages().at(10).name, QStringLiteral("العربية"));
    }

    void settingTheSameLanguageNotifiesNobody()
    {
        L10n l10n{nullptr};
        QSignalSpy spy(&l10n, &L10n::currentChanged);
        // A new object already stands at English, so this is no change; the switch to French below
        // is the first.
        l10n.setCurrent(QStringLiteral("en"));
        QCOMPARE(spy.count(), 0);
        l10n.setCurrent(QStringLiteral("fr"));
        QCOMPARE(spy.count(), 1);
    }

    // Views bind to `L10n.t.<key>`: every key of the table is a property
    // there, with the current language's text, and a language change
    // notifies the bindings.
    void everyKeyIsATextPropertyThatFollowsTheLanguage()
    {
        L10n l10n{nullptr};
        // Read by name through the meta-object; value() gives null if the property is missing or
        // has another type, hence the check before use.
        auto *texts = l10n.property("t").value<L10nTexts *>();
        QVERIFY(texts);
        QSignalSpy changed(texts, &L10nTexts::changed);
        // Neither code is the starting language, so each pass is a real switch.
        for (const QString &code : {QStringLiteral("fr"), QStringLiteral("ar")}) {
            l10n.setCurrent(code);
            for (const QString &key : L10n::keys())
                QCOMPARE(texts->property(key.toLatin1().constData()).toString(), l10n.tr(key));
        }
        // One signal per switch, not one per key: two languages give 2.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(texts->property("new_chat").toString(), l10n.tr(QStringLiteral("new_chat")));
        // A literal is compared here because the checks above would pass if the property and tr()
        // were wrong in the same way. Arabic is still current from the loop.
        QCOMPARE(texts->property("delete").toString(), QStringLiteral("حذف"));
    }

    void mnemonicsAreTakenOut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        // clang-format off
        QTest::newRow("leading") << "&Copy" << "Copy";
        QTest::newRow("inside") << "Cop&ier" << "Copier";
        // The whole bracket goes, not just the ampersand; in the next row the space before it goes
        // as well.
        QTest::newRow("bracketed") << "复制(&C)" << "复制";
        QTest::newRow("bracketed after a space") << "Copy (&C)" << "Copy";
        // A doubled ampersand stands for one real one, so simply deleting every "&" would fail
        // here.
        QTest::newRow("literal ampersand") << "Cut && Paste" << "Cut & Paste";
        QTest::newRow("none") << "Select All" << "Select All";
        // clang-format on
    }

    void mnemonicsAreTakenOut()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(L10n::withoutMnemonic(text), plain);
    }

    // The text menu's entries in every language: the toolkit's catalogue
    // where Qt has one, the program's own words where it has none.
    void toolkitTextsFollowTheLanguage()
    {
        L10n l10n{nullptr};
        l10n.useToolkitCatalogues(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        // Qt looks translations up by context and exact source text, so "&Copy" is passed with its
        // mnemonic and comes back without it.
        const QString context = QStringLiteral("QWidgetTextControl");
        for (const L10n::Language &language : L10n::languages()) {
            l10n.setCurrent(language.code);
            const QString copy = l10n.toolkitText(context, QStringLiteral("&Copy"));
            const QString selectAll = l10n.toolkitText(context, QStringLiteral("Select All"));
            QVERIFY2(!copy.contains(QLatin1Char('&')), qPrintable(copy));
            if (language.code == QLatin1String("en")) {
                QCOMPARE(copy, QStringLiteral("Copy"));
                QCOMPARE(selectAll, QStringLiteral("Select All"));
            } else {
                // Still reading English would mean that neither source had a text for this
                // language.
                QVERIFY2(copy != QLatin1String("Copy"), qPrintable(language.code));
                QVERIFY2(selectAll != QLatin1String("Select All"), qPrintable(language.code));
            }
        }
        // Going to German and back shows that the previous language's catalogue doesn't linger
        // after a switch.
        l10n.setCurrent(QStringLiteral("de"));
        QCOMPARE(l10n.toolkitText(context, QStringLiteral("&Copy")), QStringLiteral("Kopieren"));
        l10n.setCurrent(QStringLiteral("en"));
        QCOMPARE(l10n.toolkitText(context, QStringLiteral("&Copy")), QStringLiteral("Copy"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstL10n)
#include "tst_l10n.moc"
