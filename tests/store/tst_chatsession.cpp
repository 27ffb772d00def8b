#include <QtTest>

#include "store/chatsession.h"

using Json = nlohmann::ordered_json;

class TstChatSession : public QObject
{
    Q_OBJECT
private slots:
    void createUsesTheTimeAsIdAndTheGivenTitle()
    {
        const auto chat = ChatSession::create(1712345678901, QStringLiteral("Neuer Chat"));
        QCOMPARE(chat->id, QStringLiteral("1712345678901"));
        QCOMPARE(chat->title, QStringLiteral("Neuer Chat"));
        QVERIFY(chat->messages.isEmpty());
        QCOMPARE(chat->createdAt, 1712345678901);
        QCOMPARE(chat->updatedAt, 1712345678901);
    }

    void storedTextIsCompactOrderedAndUnescaped()
    {
        auto chat = ChatSession::create(5, QStringLiteral("Café \"☕\"\n"));
        chat->messages.append(ChatMessage(QStringLiteral("user"), QStringLiteral("日本語 \\ tab\t")));
        ChatMessage extra(QStringLiteral("model"), QStringLiteral("x"));
        extra.setValue(QStringLiteral("zeta"), QStringLiteral("1"));
        extra.setValue(QStringLiteral("alpha"), QStringLiteral("2"));
        chat->messages.append(extra);
        chat->updatedAt = 9;
        const QByteArray expected =
            "[{\"id\":\"5\",\"title\":\"Café \\\"☕\\\"\\n\",\"messages\":["
            "{\"role\":\"user\",\"content\":\"日本語 \\\\ tab\\t\"},"
            "{\"role\":\"model\",\"content\":\"x\",\"zeta\":\"1\",\"alpha\":\"2\"}],"
            "\"createdAt\":5,\"updatedAt\":9}]";
        QCOMPARE(ChatHistory::encode({chat}), expected);
        // And it reads back to the same chat, extra keys in their order.
        const ChatSessionList back = ChatHistory::decode(expected, 0);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first()->title, chat->title);
        QCOMPARE(back.first()->messages, chat->messages);
        QCOMPARE(ChatHistory::encode(back), expected);
    }

    void fromJsonToleratesOddMembers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("messages");
        QTest::addColumn<qint64>("createdAt");
        QTest::addColumn<qint64>("updatedAt");
        const qint64 now = 777;
        QTest::newRow("numeric id, null messages") << QByteArray(R"({"id":7,"messages":null})")
                                                   << "7" << "Chat" << 0 << now << now;
        QTest::newRow("nothing at all") << QByteArray("{}") << "777" << "Chat" << 0 << now << now;
        QTest::newRow("null id and title") << QByteArray(R"({"id":null,"title":null})")
                                           << "777" << "Chat" << 0 << now << now;
        QTest::newRow("numeric title") << QByteArray(R"({"id":"a","title":12})") << "a" << "12" << 0 << now << now;
        QTest::newRow("times as string and fraction")
            << QByteArray(R"({"id":"a","createdAt":"5","updatedAt":5.5})") << "a" << "Chat" << 0 << now << now;
        QTest::newRow("time with exponent") << QByteArray(R"({"id":"a","createdAt":1e3,"updatedAt":-4})")
                                            << "a" << "Chat" << 0 << now << qint64(-4);
        QTest::newRow("integer times") << QByteArray(R"({"id":"a","title":"t","messages":[{"role":"user","content":"hi"}],"createdAt":1,"updatedAt":2})")
                                       << "a" << "t" << 1 << qint64(1) << qint64(2);
    }
    void fromJsonToleratesOddMembers()
    {
        QFETCH(QByteArray, json);
        const auto chat = ChatSession::fromJson(Json::parse(json.toStdString()), 777);
        QTEST(chat->id, "id");
        QTEST(chat->title, "title");
        QTEST(int(chat->messages.size()), "messages");
        QTEST(chat->createdAt, "createdAt");
        QTEST(chat->updatedAt, "updatedAt");
    }

    void unusableChatsFailTheWholeList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not json") << QByteArray("[{");
        QTest::newRow("not an array") << QByteArray(R"({"id":"a"})");
        QTest::newRow("element not an object") << QByteArray(R"([1])");
        QTest::newRow("messages not an array") << QByteArray(R"([{"messages":{}}])");
        QTest::newRow("message not an object") << QByteArray(R"([{"messages":["x"]}])");
        QTest::newRow("content is a number") << QByteArray(R"([{"messages":[{"role":"user","content":3}]}])");
        QTest::newRow("invalid utf-8") << QByteArray("[{\"title\":\"\xff\"}]");
    }
    void unusableChatsFailTheWholeList()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(std::exception, ChatHistory::decode(json, 0));
    }

    void titleFromMessages_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("title");
        const auto user = [](const QString &c) { return ChatMessage(QStringLiteral("user"), c); };
        const auto model = [](const QString &c) { return ChatMessage(QStringLiteral("model"), c); };
        QTest::newRow("two words on two lines") << QList<ChatMessage>{user(QStringLiteral("  hello\nworld  "))} << "hello world";
        QTest::newRow("carriage return and tab stay") << QList<ChatMessage>{user(QStringLiteral("a\r\n\tb"))} << "a\r \tb";
        QTest::newRow("40 characters") << QList<ChatMessage>{user(QString(40, QLatin1Char('x')))}
                                       << QString(32, QLatin1Char('x')) + QChar(0x2026);
        QTest::newRow("exactly 32") << QList<ChatMessage>{user(QString(32, QLatin1Char('y')))} << QString(32, QLatin1Char('y'));
        QTest::newRow("only replies") << QList<ChatMessage>{model(QStringLiteral("hi"))} << "Nouvelle discussion";
        QTest::newRow("first user message decides") << QList<ChatMessage>{model(QStringLiteral("r")), user(QStringLiteral("first")), user(QStringLiteral("second"))} << "first";
        QTest::newRow("blank user message") << QList<ChatMessage>{user(QStringLiteral(" \n "))} << "Nouvelle discussion";
        ChatMessage noContent;
        noContent.setValue(QStringLiteral("role"), QStringLiteral("user"));
        QTest::newRow("user message without content") << QList<ChatMessage>{noContent} << "New Chat";
        // The cut counts UTF-16 units, so an emoji pair can be split.
        QTest::newRow("cut in UTF-16 units") << QList<ChatMessage>{user(QString(31, QLatin1Char('z')) + QStringLiteral("😀😀"))}
                                             << QString(31, QLatin1Char('z')) + QChar(0xD83D) + QChar(0x2026);
    }
    void titleFromMessages()
    {
        QFETCH(QList<ChatMessage>, messages);
        QTEST(ChatHistory::titleFromMessages(messages, QStringLiteral("Nouvelle discussion")), "title");
    }

    void aTitleCutInsideAPairStillStoresValidText()
    {
        auto chat = ChatSession::create(1, QString(31, QLatin1Char('z')) + QChar(0xD83D) + QChar(0x2026));
        const QByteArray stored = ChatHistory::encode({chat});
        // The store must stay readable: the half character becomes U+FFFD.
        const ChatSessionList back = ChatHistory::decode(stored, 0);
        QCOMPARE(back.first()->title, QString(31, QLatin1Char('z')) + QChar(0xFFFD) + QChar(0x2026));
    }
};

QTEST_APPLESS_MAIN(TstChatSession)
#include "tst_chatsession.moc"
