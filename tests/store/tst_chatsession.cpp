#include <QtTest>

#include "store/chatsession.h"

using Json = nlohmann::ordered_json;

namespace {

// A history as the program writes it: quotes, brackets and commas inside
// texts, non-ASCII, a chat without messages.
QByteArray writtenByTheProgram()
{
    auto first = ChatSession::create(5, QStringLiteral("T \"q\" \u00e9"));
    first->messages = {ChatMessage(QStringLiteral("user"), QStringLiteral("a [b] {c}, \"d\"\n")),
                       ChatMessage(QStringLiteral("model"), QStringLiteral("\U0001F600"))};
    return ChatHistory::encode(ChatSessionList{first, ChatSession::create(6, QStringLiteral("empty"))});
}

} // namespace

class TstChatSession : public QObject
{
    Q_OBJECT
private slots:
    // One number serves three members: it becomes the id as decimal text and is also both times. A
    // chat that was just created therefore has equal createdAt and updatedAt.
    void createUsesTheTimeAsIdAndTheGivenTitle()
    {
        const auto chat = ChatSession::create(1712345678901, QStringLiteral("Neuer Chat"));
        QCOMPARE(chat->id, QStringLiteral("1712345678901"));
        QCOMPARE(chat->title, QStringLiteral("Neuer Chat"));
        QVERIFY(chat->messages.isEmpty());
        QCOMPARE(chat->createdAt, 1712345678901);
        QCOMPARE(chat->updatedAt, 1712345678901);
    }

    // Compares exact bytes, so a change in spacing, member order or escaping shows up here. "zeta"
    // is set before "alpha" and must stay in front: extra keys keep the order in which they were
    // set and are not sorted. Quotes, backslashes, line feeds and tabs are escaped, while letters
    // outside ASCII stay plain UTF-8.
    void storedTextIsCompactOrderedAndUnescaped()
    {
        auto chat = ChatSession::create(5, QStringLiteral("Café \"☕\"\n"));
        chat->messages.append(ChatMessage(QStringLiteral("user"), QStringLiteral("日本語 \\ tab\t")));
        ChatMessage extra(QStringLiteral("model"), QStringLiteral("x"));
        extra.setValue(QStringLiteral("zeta"), QStringLiteral("1"));
        extra.setValue(QStringLiteral("alpha"), QStringLiteral("2"));
        chat->messages.append(extra);
        chat->updatedAt = 9;
        const QByteArray expected = "[{\"id\":\"5\",\"title\":\"Café \\\"☕\\\"\\n\",\"messages\":["
                                    "{\"role\":\"user\",\"content\":\"日本語 \\\\ tab\\t\"},"
                                    "{\"role\":\"model\",\"content\":\"x\",\"zeta\":\"1\",\"alpha\":\"2\"}],"
                                    "\"createdAt\":5,\"updatedAt\":9}]";
        QCOMPARE(ChatHistory::encode({chat}), expected);
        // And it reads back to the same chat, extra keys in their order.
        const ChatSessionList back = ChatHistory::decode(expected, 0);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first()->title, chat->title);
        QCOMPARE(back.first()->messages, chat->messages);
        // Encoding the decoded chats again must give the same bytes, so loading and saving an
        // unchanged history leaves its text as it was.
        QCOMPARE(ChatHistory::encode(back), expected);
    }

    // The stored text is written straight into bytes; it must stay what the
    // JSON library writes for the same chats, for every kind of character.
    void theStoredTextIsTheJsonLibrarysText()
    {
        // The first 256 code units bring in the control characters, the quote, the backslash, DEL
        // and the Latin-1 letters, which is where escaping rules differ from one character to the
        // next.
        QString every;
        for (char16_t c = 0; c < 0x100; ++c)
            every.append(QChar(c));
        // These sit at the edges of the UTF-8 lengths: U+07FF is the last two-byte character,
        // U+0800 the first with three bytes, U+FFFF the last with three. U+1F600 and U+10FFFF are
        // surrogate pairs in a QString and must come out as four bytes.
        every += QStringLiteral("\u07FF\u0800\uFFFD\uFFFF\U0001F600\U0010FFFF \u0627\u0644 \u4E2D");
        // A negative time puts a minus sign into both the id and createdAt. Together with the
        // largest qint64 below and the zero of the empty chat it covers the range of the number
        // writer.
        auto chat = ChatSession::create(-3, every);
        chat->messages.append(ChatMessage(QStringLiteral("user"), every));
        ChatMessage odd(QStringLiteral("model"), QString());
        // Keys need the same escaping as values, so the full character set is used as a key too.
        odd.setValue(every, QStringLiteral("key with every character"));
        chat->messages.append(odd);
        chat->updatedAt = std::numeric_limits<qint64>::max();
        // Has an empty title and no messages, so the writer must still produce "" and [] for them.
        auto empty = ChatSession::create(0, QString());

        const auto utf8 = [](const QString &text) { return text.toUtf8().toStdString(); };
        // ordered_json keeps members in the order of insertion. The assignments below therefore
        // fix the expected order: id, title, messages, createdAt, updatedAt.
        Json expected = Json::array();
        for (const ChatSessionPtr &c : {chat, empty}) {
            Json object;
            object["id"] = utf8(c->id);
            object["title"] = utf8(c->title);
            // Made an array explicitly because a default Json value is null: the chat without
            // messages would otherwise be expected as "messages":null instead of [].
            Json messages = Json::array();
            for (const ChatMessage &m : c->messages) {
                Json fields = Json::object();
                for (const auto &[key, value] : m.fields())
                    fields[utf8(key)] = utf8(value);
                messages.push_back(fields);
            }
            object["messages"] = messages;
            object["createdAt"] = c->createdAt;
            object["updatedAt"] = c->updatedAt;
            expected.push_back(object);
        }
        // An indent of -1 gives the compact form on one line, and the last argument, false, leaves
        // characters outside ASCII unescaped.
        const std::string text = expected.dump(-1, ' ', false);
        QCOMPARE(ChatHistory::encode(ChatSessionList{chat, empty}), QByteArray::fromStdString(text));
        // Encoding a snapshot is a second way in, and it must give the same bytes as encoding the
        // live chats.
        QCOMPARE(ChatHistory::encode(ChatHistory::snapshot({chat, empty})), QByteArray::fromStdString(text));
    }

    // The chats are parsed one element at a time; what is accepted and what
    // is refused stay those of a parse of the whole text.
    void elementsAreReadOneAtATime_data()
    {
        // Rows with `fails` set expect an exception. The others list the ids in the order of the
        // array, so a lost, doubled or swapped element is noticed.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("ids"); // empty with `fails`
        QTest::addColumn<bool>("fails");
        QTest::newRow("empty") << QByteArray("[]") << QStringList() << false;
        QTest::newRow("white space only") << QByteArray(" \n[ \t\r\n ] \n") << QStringList() << false;
        QTest::newRow("spaced elements") << QByteArray(" [ {\"id\":\"a\"} ,\n{\"id\":\"b\"}\t] ")
                                         << QStringList{"a", "b"} << false;
        // The first id is a],[{" once unescaped. A splitter that looked for brackets and commas
        // without tracking strings and escaped quotes would cut this chat in the middle.
        QTest::newRow("brackets and commas in strings")
            << QByteArray("[{\"id\":\"a],[{\\\"\",\"title\":\"}, {\"},{\"id\":\"b\"}]") << QStringList{"a],[{\"", "b"}
            << false;
        // An id that is neither text nor null is kept as its compact JSON text, so the object
        // {"x":[1,2]} becomes the id itself. The nested brackets must not end the element early.
        QTest::newRow("nested values") << QByteArray("[{\"id\":{\"x\":[1,2]},\"messages\":[{\"role\":\"user\"}]}]")
                                       << QStringList{"{\"x\":[1,2]}"} << false;
        // The array may be complete and valid and still be refused: after its closing bracket just
        // white space may follow. The next two rows check the same rule with more brackets.
        QTest::newRow("text after the end") << QByteArray("[{}] x") << QStringList() << true;
        QTest::newRow("second array") << QByteArray("[{}][{}]") << QStringList() << true;
        QTest::newRow("extra bracket") << QByteArray("[{}]]") << QStringList() << true;
        // The three comma rows pin down the separator: exactly one between two elements, none
        // before the first and none after the last.
        QTest::newRow("trailing comma") << QByteArray("[{},]") << QStringList() << true;
        QTest::newRow("leading comma") << QByteArray("[,{}]") << QStringList() << true;
        QTest::newRow("missing comma") << QByteArray("[{} {}]") << QStringList() << true;
        QTest::newRow("unclosed") << QByteArray("[{\"id\":\"a\"}") << QStringList() << true;
        QTest::newRow("unclosed string") << QByteArray("[{\"id\":\"a}]") << QStringList() << true;
        QTest::newRow("an object") << QByteArray("{\"id\":\"a\"}") << QStringList() << true;
        // Empty text is an error and not an empty history. A caller that has no stored value has
        // to pass "[]" instead.
        QTest::newRow("nothing") << QByteArray("") << QStringList() << true;
    }
    void elementsAreReadOneAtATime()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, ids);
        QFETCH(bool, fails);
        if (fails) {
            // The test asks for a std::exception and leaves the exact type open, so the decoder
            // may throw its own errors beside those of the JSON library.
            QVERIFY_THROWS_EXCEPTION(std::exception, ChatHistory::decode(json, 0));
            return;
        }
        QStringList got;
        for (const ChatSessionPtr &chat : ChatHistory::decode(json, 0))
            got.append(chat->id);
        QCOMPARE(got, ids);
    }

    // A text may begin with U+FEFF like any other character: reading keeps
    // it, in every member and in the older single history, and a save writes
    // the same bytes back.
    void aLeadingByteOrderMarkIsKept_data()
    {
        QTest::addColumn<QByteArray>("stored");
        const QByteArray mark = "\xEF\xBB\xBF";
        QTest::newRow("id") << "[{\"id\":\"" + mark
                                   + "A\",\"title\":\"t\",\"messages\":[],\"createdAt\":1,"
                                     "\"updatedAt\":2}]";
        QTest::newRow("title") << "[{\"id\":\"1\",\"title\":\"" + mark
                                      + "\",\"messages\":[],\"createdAt\":1,"
                                        "\"updatedAt\":2}]";
        QTest::newRow("content, two marks")
            << "[{\"id\":\"1\",\"title\":\"t\",\"messages\":[{\"role\":\"user\",\"content\":\"" + mark + mark
                   + "hi\"}],\"createdAt\":1,\"updatedAt\":2}]";
        QTest::newRow("key") << "[{\"id\":\"1\",\"title\":\"t\",\"messages\":[{\"role\":\"user\",\"" + mark
                                    + "k\":\"v\"}],\"createdAt\":1,\"updatedAt\":2}]";
    }
    void aLeadingByteOrderMarkIsKept()
    {
        QFETCH(QByteArray, stored);
        QCOMPARE(ChatHistory::encode(ChatHistory::decode(stored, 0)), stored);
    }

    void theOlderHistoryKeepsALeadingByteOrderMark()
    {
        const QList<ChatMessage> messages =
            ChatHistory::decodeMessages("[{\"role\":\"user\",\"content\":\"\xEF\xBB\xBFhello\"}]");
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().value(QStringLiteral("content")).value_or(QString()),
                 QChar(0xFEFF) + QStringLiteral("hello"));
        const QString title = ChatHistory::titleFromMessages(messages, QStringLiteral("New Chat"));
        QCOMPARE(title, QChar(0xFEFF) + QStringLiteral("hello"));
    }

    void fromJsonToleratesOddMembers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("messages");
        QTest::addColumn<qint64>("createdAt");
        QTest::addColumn<qint64>("updatedAt");
        // Must equal the 777 that the test slot passes to fromJson, since rows that fall back to
        // the current time expect this number.
        const qint64 now = 777;
        // clang-format off
        QTest::newRow("numeric id, null messages") << QByteArray(R"({"id":7,"messages":null})")
                                                   << "7" << "Chat" << 0 << now << now;
        // With no members at all the time stands in for three things: the id "777" and both times.
        // The title falls back to "Chat".
        QTest::newRow("nothing at all") << QByteArray("{}") << "777" << "Chat" << 0 << now << now;
        QTest::newRow("null id and title") << QByteArray(R"({"id":null,"title":null})")
                                           << "777" << "Chat" << 0 << now << now;
        QTest::newRow("numeric title") << QByteArray(R"({"id":"a","title":12})") << "a" << "12" << 0 << now << now;
        // Times count just when they are JSON integers. The text "5" and the fraction 5.5 are both
        // replaced by the fallback time and are neither converted nor rounded.
        QTest::newRow("times as string and fraction")
            << QByteArray(R"({"id":"a","createdAt":"5","updatedAt":5.5})") << "a" << "Chat" << 0 << now << now;
        // 1e3 is a whole number, but JSON parsing yields a floating-point value for it, so
        // createdAt becomes 777. The integer -4 is taken as it is: negative times are not refused.
        QTest::newRow("time with exponent") << QByteArray(R"({"id":"a","createdAt":1e3,"updatedAt":-4})")
                                            << "a" << "Chat" << 0 << now << qint64(-4);
        QTest::newRow("integer times") << QByteArray(R"({"id":"a","title":"t","messages":[{"role":"user","content":"hi"}],"createdAt":1,"updatedAt":2})")
                                       << "a" << "t" << 1 << qint64(1) << qint64(2);
        // clang-format on
    }
    void fromJsonToleratesOddMembers()
    {
        QFETCH(QByteArray, json);
        const auto chat = ChatSession::fromJson(Json::parse(json.toStdString()), 777);
        QTEST(chat->id, "id");
        QTEST(chat->title, "title");
        // The cast matches the column, which is declared as int: QTEST looks up the expected value
        // by the type of the actual one.
        QTEST(int(chat->messages.size()), "messages");
        QTEST(chat->createdAt, "createdAt");
        QTEST(chat->updatedAt, "updatedAt");
    }

    // One bad chat fails the whole decode, so the caller gets an exception and not a shortened
    // list that might later be saved over the full one. The limits are narrow: "messages" may be
    // null or absent, but {} is refused, and so is a message content that is a number.
    void unusableChatsFailTheWholeList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not json") << QByteArray("[{");
        QTest::newRow("not an array") << QByteArray(R"({"id":"a"})");
        QTest::newRow("element not an object") << QByteArray(R"([1])");
        QTest::newRow("messages not an array") << QByteArray(R"([{"messages":{}}])");
        QTest::newRow("message not an object") << QByteArray(R"([{"messages":["x"]}])");
        QTest::newRow("content is a number") << QByteArray(R"([{"messages":[{"role":"user","content":3}]}])");
        // The byte 0xFF cannot occur in UTF-8. It has to be reported as an error and not replaced
        // silently.
        QTest::newRow("invalid utf-8") << QByteArray("[{\"title\":\"\xff\"}]");
    }
    void unusableChatsFailTheWholeList()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(std::exception, ChatHistory::decode(json, 0));
    }

    // The start-up read takes each chat's id, title and times and counts its
    // messages without decoding them; decoding them later must give exactly
    // what decoding the whole text gives, fail where it fails, and a save in
    // between must write every chat as stored.
    void headsThenMessagesGiveWhatAWholeDecodeGives_data()
    {
        QTest::addColumn<QByteArray>("json");
        // clang-format off
        QTest::newRow("written by the program") << writtenByTheProgram();
        QTest::newRow("odd members") << QByteArray(R"([{"id":7,"messages":null},{},{"id":null,"title":12,"createdAt":"5","updatedAt":5.5}])");
        QTest::newRow("spaced and escaped keys") << QByteArray("[ { \"\\u0069d\" : \"a\" , \"messages\" : [ {\"role\":\"user\" , \"content\":\"x\"} ] , \"updatedAt\" : 3 } ]");
        QTest::newRow("members named twice") << QByteArray(R"([{"id":"a","messages":[{"content":"one"}],"id":"b","messages":[{"content":"two"},{"content":"three"}]}])");
        QTest::newRow("messages then null") << QByteArray(R"([{"messages":[{"content":"one"}],"messages":null}])");
        QTest::newRow("further members and keys") << QByteArray("[{\"x\":[1,{\"y\":\"]\"}],\"id\":\"a\",\"messages\":[{\"role\":\"model\",\"content\":\"c\",\"extra\":\"e\"}],\"z\":true}]");
        QTest::newRow("empty messages") << QByteArray(R"([{"id":"a","messages":[ ]}])");
        QTest::newRow("element not an object") << QByteArray(R"([{"id":"a"},1])");
        QTest::newRow("messages not an array") << QByteArray(R"([{"id":"a"},{"messages":{}}])");
        QTest::newRow("message not an object") << QByteArray(R"([{"id":"a"},{"messages":["x"]}])");
        QTest::newRow("content is a number") << QByteArray(R"([{"id":"a"},{"messages":[{"role":"user","content":3}]}])");
        QTest::newRow("invalid utf-8 in a message") << QByteArray("[{\"id\":\"a\"},{\"messages\":[{\"content\":\"\xff\"}]}]");
        QTest::newRow("invalid utf-8 in a title") << QByteArray("[{\"title\":\"\xff\"}]");
        QTest::newRow("bad escape in a message") << QByteArray("[{\"messages\":[{\"content\":\"\\q\"}]}]");
        QTest::newRow("not json") << QByteArray("[{");
        QTest::newRow("an object") << QByteArray(R"({"id":"a"})");
        // clang-format on
    }
    void headsThenMessagesGiveWhatAWholeDecodeGives()
    {
        QFETCH(QByteArray, json);
        ChatSessionList whole;
        bool wholeFails = false;
        try {
            whole = ChatHistory::decode(json, 777);
        } catch (const std::exception &) {
            wholeFails = true;
        }
        ChatSessionList heads;
        try {
            heads = ChatHistory::decodeHeads(json, 777);
        } catch (const std::exception &) {
            QVERIFY(wholeFails);
            return;
        }
        // What is left undecoded is written back as it is stored.
        const QByteArray savedEarly = ChatHistory::encode(heads);
        bool laterFails = false;
        for (const ChatSessionPtr &chat : std::as_const(heads)) {
            try {
                ChatHistory::decodeInPlace(*chat);
            } catch (const std::exception &) {
                laterFails = true;
            }
        }
        QCOMPARE(laterFails, wholeFails);
        if (wholeFails) {
            // Unusable messages are written back as they came: the text
            // saved fails as the stored one did, and reads back the same.
            QVERIFY_THROWS_EXCEPTION(std::exception, ChatHistory::decode(savedEarly, 777));
            QCOMPARE(ChatHistory::encode(ChatHistory::decodeHeads(savedEarly, 777)), savedEarly);
            return;
        }
        QCOMPARE(heads.size(), whole.size());
        for (qsizetype i = 0; i < whole.size(); ++i) {
            QCOMPARE(heads.at(i)->id, whole.at(i)->id);
            QCOMPARE(heads.at(i)->title, whole.at(i)->title);
            QCOMPARE(heads.at(i)->messages, whole.at(i)->messages);
            QCOMPARE(heads.at(i)->createdAt, whole.at(i)->createdAt);
            QCOMPARE(heads.at(i)->updatedAt, whole.at(i)->updatedAt);
            QVERIFY(heads.at(i)->decoded());
        }
        // Read back, the early save holds the same chats.
        const ChatSessionList back = ChatHistory::decode(savedEarly, 777);
        QCOMPARE(ChatHistory::encode(back), ChatHistory::encode(whole));
    }

    void headsCountTheMessagesWithoutDecodingThem()
    {
        const QByteArray json =
            R"([{"id":"a","messages":[{"content":"1"},{"content":"[2,3]"},{}]},{"id":"b","messages":[]}])";
        const ChatSessionList heads = ChatHistory::decodeHeads(json, 0);
        QVERIFY(!heads.at(0)->decoded());
        QVERIFY(heads.at(0)->messages.isEmpty());
        QCOMPARE(heads.at(0)->messageCount(), 3);
        QVERIFY(heads.at(1)->decoded());
        QCOMPARE(heads.at(1)->messageCount(), 0);
        QCOMPARE(ChatHistory::encode(heads),
                 QByteArray(R"([{"id":"a","title":"Chat","messages":[{"content":"1"},{"content":"[2,3]"},{}],)"
                            R"("createdAt":0,"updatedAt":0},)"
                            R"({"id":"b","title":"Chat","messages":[],"createdAt":0,"updatedAt":0}])"));
    }

    void titleFromMessages_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("title");
        const auto user = [](const QString &c) { return ChatMessage(QStringLiteral("user"), c); };
        const auto model = [](const QString &c) { return ChatMessage(QStringLiteral("model"), c); };
        // Outer white space is trimmed and the inner line feed turns into a space.
        QTest::newRow("two words on two lines")
            << QList<ChatMessage>{user(QStringLiteral("  hello\nworld  "))} << "hello world";
        // Just the line feed is replaced. The carriage return before it and the tab after it
        // remain in the title.
        QTest::newRow("carriage return and tab stay")
            << QList<ChatMessage>{user(QStringLiteral("a\r\n\tb"))} << "a\r \tb";
        // 40 characters are cut to the first 32 plus an ellipsis, so a shortened title is 33 units
        // long. The next row has exactly 32 and stays whole, without the ellipsis.
        QTest::newRow("40 characters") << QList<ChatMessage>{user(QString(40, QLatin1Char('x')))}
                                       << QString(32, QLatin1Char('x')) + QChar(0x2026);
        QTest::newRow("exactly 32") << QList<ChatMessage>{user(QString(32, QLatin1Char('y')))}
                                    << QString(32, QLatin1Char('y'));
        QTest::newRow("only replies") << QList<ChatMessage>{model(QStringLiteral("hi"))} << "Nouvelle discussion";
        QTest::newRow("first user message decides")
            << QList<ChatMessage>{model(QStringLiteral("r")), user(QStringLiteral("first")),
                                  user(QStringLiteral("second"))}
            << "first";
        QTest::newRow("blank user message")
            << QList<ChatMessage>{user(QStringLiteral(" \n "))} << "Nouvelle discussion";
        ChatMessage noContent;
        noContent.setValue(QStringLiteral("role"), QStringLiteral("user"));
        // A user message that has no content key at all gives the fixed "New Chat", unlike blank
        // content, which gives the title passed by the caller.
        QTest::newRow("user message without content") << QList<ChatMessage>{noContent} << "New Chat";
        // The cut counts UTF-16 units, so an emoji pair can be split.
        QTest::newRow("cut in UTF-16 units")
            << QList<ChatMessage>{user(QString(31, QLatin1Char('z')) + QStringLiteral("😀😀"))}
            << QString(31, QLatin1Char('z')) + QChar(0xD83D) + QChar(0x2026);
    }
    void titleFromMessages()
    {
        QFETCH(QList<ChatMessage>, messages);
        QTEST(ChatHistory::titleFromMessages(messages, QStringLiteral("Nouvelle discussion")), "title");
    }

    // A record holds its text as UTF-8, and as text while it grows by
    // pieces: what it reads back and what it stores must be what the pieces
    // joined say, before and after it stops growing, even where a piece ends
    // between the halves of a pair.
    void aRecordGrownByPiecesReadsAndStoresTheJoinedText_data()
    {
        QTest::addColumn<QStringList>("pieces");
        // What the store gets: a half without its partner becomes U+FFFD.
        QTest::addColumn<QString>("stored");
        const QChar high(0xD83D), low(0xDE00), mark(0xFEFF), replacement(0xFFFD);
        QTest::newRow("ASCII") << QStringList{"Hel", "lo", " world"} << "Hello world";
        QTest::newRow("pair cut between pieces")
            << QStringList{QString("a") + high, QString(low) + "b"} << "a\U0001F600b";
        QTest::newRow("pair as two one-unit pieces") << QStringList{QString(high), QString(low)} << "\U0001F600";
        QTest::newRow("half at the end") << QStringList{"x", QString(high)} << QString("x") + replacement;
        QTest::newRow("half never paired") << QStringList{QString(high), "y"} << QString(replacement) + "y";
        QTest::newRow("two first halves")
            << QStringList{QString(high), QString(high), QString(low)} << QString(replacement) + "\U0001F600";
        QTest::newRow("lone second half") << QStringList{QString("a") + low + "b"} << QString("a") + replacement + "b";
        QTest::newRow("mark first") << QStringList{QString(mark) + "hi"} << QString(mark) + "hi";
        QTest::newRow("mark starting a later piece")
            << QStringList{"a", QString(mark) + "b"} << QString("a") + mark + "b";
        QTest::newRow("scripts and escapes")
            << QStringList{"\u0645\u0631\u062d\u0628\u0627 \"q\"\n", "\u4e2d\t\u0001", "\u0395\u03bb"}
            << "\u0645\u0631\u062d\u0628\u0627 \"q\"\n\u4e2d\t\u0001\u0395\u03bb";
        QTest::newRow("no piece") << QStringList{} << QString();
    }
    void aRecordGrownByPiecesReadsAndStoresTheJoinedText()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, stored);
        auto chat = ChatSession::create(1, QStringLiteral("t"));
        // A stored text that the first piece continues.
        chat->messages.append(ChatMessage(QStringLiteral("model"), QStringLiteral("\u00e9")));
        QString joined = QStringLiteral("\u00e9");
        for (const QString &piece : pieces) {
            chat->messages.last().appendContent(piece);
            joined += piece;
        }
        stored.prepend(QStringLiteral("\u00e9"));
        const auto storedBytes = [&stored] {
            Json expected = Json::array({Json::object(
                {{"id", "1"},
                 {"title", "t"},
                 {"messages",
                  Json::array({Json::object({{"role", "model"}, {"content", stored.toUtf8().toStdString()}})})},
                 {"createdAt", 1},
                 {"updatedAt", 1}})});
            return QByteArray::fromStdString(expected.dump(-1, ' ', false));
        };
        QString buffer(3, QLatin1Char('#'));
        for (const bool finished : {false, true}) {
            if (finished)
                chat->messages.last().finishGrowth();
            const ChatMessage &grown = chat->messages.last();
            // While it grows it reads as the joined text, as it did before
            // it was stored; once stored, as the store has it.
            const QString reads = finished ? stored : joined;
            QCOMPARE(grown.content(), reads);
            QCOMPARE(grown.contentInto(buffer).toString(), reads);
            QCOMPARE(grown.growing() != nullptr, !finished && !pieces.isEmpty());
            const QByteArray bytes = ChatHistory::encode(ChatSessionList{chat});
            QCOMPARE(bytes, storedBytes());
            QCOMPARE(ChatHistory::decode(bytes, 0).first()->messages.first().content(), stored);
        }
    }

    // Follows the split emoji of the title table into storage. The title holds 31 letters, a lone
    // high surrogate and the ellipsis. A lone surrogate has no valid UTF-8 form, and decode would
    // refuse the whole list if encode wrote it as raw bytes.
    void aTitleCutInsideAPairStillStoresValidText()
    {
        auto chat = ChatSession::create(1, QString(31, QLatin1Char('z')) + QChar(0xD83D) + QChar(0x2026));
        const QByteArray stored = ChatHistory::encode({chat});
        // The store must stay readable: the half character becomes U+FFFD.
        const ChatSessionList back = ChatHistory::decode(stored, 0);
        QCOMPARE(back.first()->title, QString(31, QLatin1Char('z')) + QChar(0xFFFD) + QChar(0x2026));
    }
};

// No application object is needed, since the tests convert values in memory without an event loop,
// a timer or a file.
QTEST_APPLESS_MAIN(TstChatSession)
#include "tst_chatsession.moc"
