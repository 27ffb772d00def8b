#include <QtTest>

#include <QElapsedTimer>
#include <QTcpServer>

#include "net/modellist.h"
#include "net/networkclient.h"
#include "support/testpeer.h"

using OptionalIds = std::optional<QStringList>;
Q_DECLARE_METATYPE(OptionalIds)

namespace {

const QString kDefaultHost = QStringLiteral("velmok.example");

Endpoint loopback(quint16 port, std::optional<QString> token = std::nullopt)
{
    Endpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1");
    endpoint.port = port;
    endpoint.accessToken = std::move(token);
    endpoint.defaultHost = kDefaultHost;
    return endpoint;
}

// A port on which nothing listens: taken, then given back.
quint16 refusingPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// What one fetch reported: the ids, or why there were none.
struct Outcome
{
    explicit Outcome(ModelListFetch &fetch)
        : fetched(&fetch, &ModelListFetch::fetched)
        , failed(&fetch, &ModelListFetch::failed)
    {
    }
    // Whether the fetch reported within `ms`.
    bool wait(int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (fetched.size() + failed.size() == 0 && clock.elapsed() < ms)
            QTest::qWait(10);
        return fetched.size() + failed.size() > 0;
    }
    QStringList ids() const { return fetched.isEmpty() ? QStringList() : fetched.first().first().toStringList(); }
    QString why() const { return failed.isEmpty() ? QString() : failed.first().first().toString(); }
    QSignalSpy fetched;
    QSignalSpy failed;
};

} // namespace

class TestModelList : public QObject
{
    Q_OBJECT

private slots:
    void readsAnswers_data();
    void readsAnswers();

    void asksTheModelsPathWithTheToken_data();
    void asksTheModelsPathWithTheToken();
    void answersThatGiveNoList_data();
    void answersThatGiveNoList();
    void refusedConnectionGivesNoList();
    void silentServerIsGivenUpAfterTheTimeLimit();
    void aNewFetchDropsTheOneBefore();
};

void TestModelList::readsAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<OptionalIds>("ids");

    QTest::newRow("OpenAI") << QByteArray(
        R"({"object":"list","data":[)"
        R"({"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},)"
        R"({"id":"gpt-4o-mini","object":"model","created":1721172741,"owned_by":"system"},)"
        R"({"id":"text-embedding-3-small","object":"model","created":1705948997,"owned_by":"system"}]})")
                            << OptionalIds(QStringList{"gpt-4o", "gpt-4o-mini", "text-embedding-3-small"});
    // llama.cpp's and vLLM's servers, and several proxies, leave out "object"
    // or add members of their own.
    QTest::newRow("no object member") << QByteArray(
        R"({"data":[{"id":"qwen2.5-7b-instruct","owned_by":"vllm","max_model_len":32768},)"
        R"({"id":"llama3:8b","meta":{"n_params":8030261248}}],"models":[{"name":"x"}]})")
                                      << OptionalIds(QStringList{"qwen2.5-7b-instruct", "llama3:8b"});
    QTest::newRow("server order kept") << QByteArray(R"({"data":[{"id":"zeta"},{"id":"alpha"},{"id":"Mid"}]})")
                                       << OptionalIds(QStringList{"zeta", "alpha", "Mid"});
    QTest::newRow("ids with spaces kept as sent")
        << QByteArray(R"({"data":[{"id":"My Model 7B"},{"id":" padded "},{"id":"tab\there"}]})")
        << OptionalIds(QStringList{"My Model 7B", " padded ", "tab\there"});
    QTest::newRow("non-ASCII ids") << QByteArray(R"({"data":[{"id":"modèle-\u00e9t\u00e9"},{"id":"模型"}]})")
                                   << OptionalIds(QStringList{u"modèle-été"_qs, u"模型"_qs});
    QTest::newRow("empty list") << QByteArray(R"({"object":"list","data":[]})") << OptionalIds(QStringList{});
    QTest::newRow("unusable entries passed over")
        << QByteArray(R"({"data":[{"id":42},{"name":"no id"},"bare",null,{"id":""},{"id":"   "},{"id":null},)"
                      R"({"id":"kept"},{"id":"kept"},{"id":["a"]}]})")
        << OptionalIds(QStringList{"kept"});
    QTest::newRow("not JSON") << QByteArray("<html><body>Not Found</body></html>") << OptionalIds();
    QTest::newRow("empty body") << QByteArray() << OptionalIds();
    QTest::newRow("cut off") << QByteArray(R"({"data":[{"id":"gpt-4o"},{"id":"gp)") << OptionalIds();
    QTest::newRow("array at the top") << QByteArray(R"([{"id":"gpt-4o"}])") << OptionalIds();
    QTest::newRow("no data member") << QByteArray(R"({"object":"list","models":[{"id":"gpt-4o"}]})") << OptionalIds();
    QTest::newRow("data not a list") << QByteArray(R"({"data":{"id":"gpt-4o"}})") << OptionalIds();
    QTest::newRow("an error object") << QByteArray(R"({"error":{"message":"Invalid API key","code":401}})")
                                     << OptionalIds();
}

void TestModelList::readsAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(OptionalIds, ids);
    QString error;
    const OptionalIds got = ModelList::readModelIds(body, &error);
    QCOMPARE(got, ids);
    QCOMPARE(error.isEmpty(), ids.has_value());
}

void TestModelList::asksTheModelsPathWithTheToken_data()
{
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("no token") << std::optional<QString>() << QByteArray();
    QTest::newRow("blank token") << std::optional<QString>(QStringLiteral("   ")) << QByteArray();
    QTest::newRow("token trimmed") << std::optional<QString>(QStringLiteral("  sk-abc.def  "))
                                   << QByteArray("Bearer sk-abc.def");
}

void TestModelList::asksTheModelsPathWithTheToken()
{
    QFETCH(std::optional<QString>, token);
    QFETCH(QByteArray, authorization);

    TestPeer peer;
    QVERIFY(peer.listen());
    peer.enqueue(TestPeer::jsonReply(200, R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"o1"}]})"));
    NetworkClient network;
    ModelListFetch fetch(&network);
    Outcome outcome(fetch);
    fetch.fetch(loopback(peer.port(), token));
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.ids(), (QStringList{"gpt-4o", "o1"}));
    QCOMPARE(outcome.failed.size(), 0);

    QCOMPARE(peer.requests().size(), 1);
    const TestPeer::Request &r = peer.requests().first();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/v1/models"));
    QCOMPARE(r.header("Host"), "127.0.0.1:" + QByteArray::number(peer.port()));
    QCOMPARE(r.header("Authorization"), authorization);
    QCOMPARE(r.hasHeader("Authorization"), !authorization.isNull());
    // A question without a body says nothing about a body's type.
    QVERIFY(!r.hasHeader("Content-Type"));
    QVERIFY(r.body.isEmpty());
}

void TestModelList::answersThatGiveNoList_data()
{
    QTest::addColumn<TestPeer::Script>("script");
    QTest::newRow("not found") << TestPeer::jsonReply(404, R"({"detail":"Not Found"})");
    QTest::newRow("unauthorised") << TestPeer::jsonReply(401, R"({"error":{"message":"Invalid API key"}})");
    QTest::newRow("not JSON") << TestPeer::Script{
        TestPeer::Step::head(200, {{"Content-Type", "text/html"}, {"Content-Length", "9"}}),
        TestPeer::Step::send("<h1>hi</h1>")};
    QTest::newRow("no data") << TestPeer::jsonReply(200, R"({"models":[]})");
    QTest::newRow("cut short") << TestPeer::Script{TestPeer::Step::head(200, {{"Content-Length", "100"}}),
                                                   TestPeer::Step::send(R"({"data":[)"), TestPeer::Step::close()};
    QTest::newRow("over the size limit") << TestPeer::jsonReply(
        200, R"({"data":[{"id":")" + QByteArray(ModelList::kBodyBytes, 'x') + R"("}]})");
}

void TestModelList::answersThatGiveNoList()
{
    QFETCH(TestPeer::Script, script);
    TestPeer peer;
    QVERIFY(peer.listen());
    peer.enqueue(script);
    NetworkClient network;
    ModelListFetch fetch(&network);
    Outcome outcome(fetch);
    fetch.fetch(loopback(peer.port()));
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.fetched.size(), 0);
    QCOMPARE(outcome.failed.size(), 1);
    QVERIFY(!outcome.why().isEmpty());
}

void TestModelList::refusedConnectionGivesNoList()
{
    NetworkClient network;
    ModelListFetch fetch(&network);
    Outcome outcome(fetch);
    fetch.fetch(loopback(refusingPort()));
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.fetched.size(), 0);
    QCOMPARE(outcome.failed.size(), 1);
}

void TestModelList::silentServerIsGivenUpAfterTheTimeLimit()
{
    QCOMPARE(ModelList::kFetchMs, 5000);
    TestPeer peer;
    QVERIFY(peer.listen());
    peer.enqueue({TestPeer::Step::hold()});
    NetworkClient network;
    ModelListFetch fetch(&network);
    fetch.setTimeLimitMs(300);
    Outcome outcome(fetch);
    QElapsedTimer clock;
    clock.start();
    fetch.fetch(loopback(peer.port()));
    QVERIFY(outcome.wait());
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(outcome.failed.size(), 1);
    QVERIFY2(elapsed >= 290, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    QVERIFY(outcome.why().contains(QStringLiteral("300 ms")));
    // The question is dropped: the server sees its connection close.
    QTRY_COMPARE(peer.connectionsOpen(), 0);
}

void TestModelList::aNewFetchDropsTheOneBefore()
{
    TestPeer peer;
    QVERIFY(peer.listen());
    peer.enqueue({TestPeer::Step::wait(300), TestPeer::Step::send("HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\n"),
                  TestPeer::Step::send(R"({"data":[{"id":"first!!"}]})")});
    TestPeer second;
    QVERIFY(second.listen());
    second.enqueue(TestPeer::jsonReply(200, R"({"data":[{"id":"second"}]})"));
    NetworkClient network;
    ModelListFetch fetch(&network);
    Outcome outcome(fetch);
    fetch.fetch(loopback(peer.port()));
    QTRY_COMPARE(peer.requests().size(), 1);
    fetch.fetch(loopback(second.port()));
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.ids(), QStringList{"second"});
    // Long enough for the first server's late answer to have come.
    QTRY_COMPARE(peer.connectionsOpen(), 0);
    QTest::qWait(400);
    QCOMPARE(outcome.fetched.size(), 1);
    QCOMPARE(outcome.failed.size(), 0);
}

QTEST_GUILESS_MAIN(TestModelList)
#include "tst_modellist.moc"
