#include <QtTest>

#include <QHttpMultiPart>
#include <QNetworkReply>

#include "net/networkclient.h"
#include "support/testpeer.h"

// Each call of the client goes on a connection of its own that closes when
// the call ends, whatever the server offers to keep: a picture, the model
// list and an upload alike.
class TestNetworkClient : public QObject
{
    Q_OBJECT

private slots:
    void eachCallHasAConnectionOfItsOwn_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("picture") << QStringLiteral("get");
        QTest::newRow("model list") << QStringLiteral("fetch");
        QTest::newRow("upload") << QStringLiteral("form");
    }

    void eachCallHasAConnectionOfItsOwn()
    {
        QFETCH(QString, call);
        TestPeer peer;
        QVERIFY(peer.listen());
        // The peer keeps each connection open for another request.
        peer.setDefaultScript(TestPeer::jsonReply(200, "{}"));
        NetworkClient network;
        const auto start = [&]() -> QNetworkReply * {
            QNetworkRequest request(peer.url(QStringLiteral("/x")));
            if (call == QLatin1String("get"))
                return network.get(request.url());
            if (call == QLatin1String("fetch"))
                return network.fetch(request);
            auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\""));
            part.setBody("bytes");
            form->append(part);
            return network.postForm(request, form);
        };
        for (int i = 0; i < 2; ++i) {
            QNetworkReply *reply = start();
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(finished.wait(5000));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            reply->deleteLater();
            // The call is over: its connection goes with it.
            QTRY_COMPARE(peer.connectionsOpen(), 0);
        }
        QCOMPARE(peer.requests().size(), 2);
        QCOMPARE(peer.connectionsAccepted(), 2);
        QVERIFY(peer.requests()[0].connection != peer.requests()[1].connection);
    }
};

QTEST_GUILESS_MAIN(TestNetworkClient)
#include "tst_networkclient.moc"
