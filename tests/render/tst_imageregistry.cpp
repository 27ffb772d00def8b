#include <QBuffer>
#include <QImage>
#include <QQmlEngine>
#include <QtTest>

#include "render/imageregistry.h"

namespace {

QByteArray encoded(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    // QImage leaves new pixels uninitialised; the fill makes equal calls give equal bytes, and
    // pictures of different sizes give different ones.
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

class TstImageRegistry : public QObject
{
    Q_OBJECT

private slots:
    void aSourceIsHeldUntilItsLastRelease()
    {
        ImageRegistry registry;
        const qsizetype before = registry.size();
        const QByteArray bytes = encoded(2, 2, "PNG");
        const QString source = registry.acquire(bytes);
        QVERIFY(source.startsWith(QStringLiteral("image://velmok/")));
        QVERIFY(ImageRegistry::isEmbeddedSource(source));
        QCOMPARE(registry.acquire(bytes), source);
        QVERIFY(registry.retain(source));
        registry.release(source);
        registry.release(source);
        // Two acquires and one retain made three holds. Two releases leave one, so the bytes are
        // still here; the third release drops them.
        QCOMPARE(registry.bytes(source), std::optional<QByteArray>(bytes));
        registry.release(source);
        QCOMPARE(registry.bytes(source), std::nullopt);
        QVERIFY(!registry.retain(source));
        QCOMPARE(registry.size(), before);
    }

    void equalBytesFromAnotherBufferGetTheSameSource()
    {
        ImageRegistry registry;
        const QByteArray one = encoded(3, 1, "PNG");
        QByteArray other = one;
        // QByteArray copies share one buffer until they detach. Without this step a registry that
        // compared addresses instead of contents would pass too.
        other.detach(); // same bytes, a buffer of its own
        QVERIFY(one.constData() != other.constData());
        const QString a = registry.acquire(one);
        const QString b = registry.acquire(other);
        QCOMPARE(a, b);
        const QString c = registry.acquire(encoded(1, 3, "PNG"));
        QVERIFY(c != a);
        registry.release(a);
        registry.release(b);
        registry.release(c);
        QCOMPARE(registry.bytes(a), std::nullopt);
    }

    void theProviderDecodesRegisteredPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("delivered");
        QTest::newRow("png natural") << encoded(30, 20, "PNG") << QSize() << QSize(30, 20) << QSize(30, 20);
        QTest::newRow("jpeg natural") << encoded(16, 8, "JPG") << QSize() << QSize(16, 8) << QSize(16, 8);
        // A zero height leaves that side free: 30x20 at width 15 is halved to 15x10.
        QTest::newRow("scaled to width") << encoded(30, 20, "PNG") << QSize(15, 0) << QSize(30, 20) << QSize(15, 10);
        // Both sides limit the result and the shape is kept: the width needs a factor of 5, so
        // 30x20 becomes 6x4.
        QTest::newRow("scaled to fit") << encoded(30, 20, "PNG") << QSize(6, 6) << QSize(30, 20) << QSize(6, 4);
        QTest::newRow("not a picture") << QByteArray("plain words") << QSize() << QSize(0, 0) << QSize(0, 0);
    }

    void theProviderDecodesRegisteredPictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        QFETCH(QSize, delivered);
        const auto registry = std::make_shared<ImageRegistry>();
        const QString source = registry->acquire(bytes);
        MessageImageProvider provider(registry);
        QSize reported;
        const QImage image = provider.requestImage(source.section(QLatin1Char('/'), -1), &reported, requested);
        // The reported size is that of the stored picture, not of the scaled one: "scaled to fit"
        // reports 30x20 and delivers 6x4.
        QCOMPARE(reported, size);
        QCOMPARE(image.size(), delivered);
        registry->release(source);
    }

    void anUnknownIdGivesANullImage()
    {
        MessageImageProvider provider(std::make_shared<ImageRegistry>());
        // Starts at 1x1 so that the last check proves the provider wrote 0x0 itself.
        QSize reported(1, 1);
        QVERIFY(provider.requestImage(QStringLiteral("feedface"), &reported, QSize()).isNull());
        QCOMPARE(reported, QSize(0, 0));
    }

    void theProviderIsInstalledOnceAndEachEngineHasItsRegistry()
    {
        QQmlEngine engine;
        const auto registry = std::make_shared<ImageRegistry>();
        ImageRegistry::installProvider(&engine, registry);
        QQmlImageProviderBase *first = engine.imageProvider(QStringLiteral("velmok"));
        QVERIFY(first);
        // A second install with another registry must change nothing: replacing the provider would
        // cut off sources already given out from the first registry.
        ImageRegistry::installProvider(&engine, std::make_shared<ImageRegistry>());
        QCOMPARE(engine.imageProvider(QStringLiteral("velmok")), first);
        QCOMPARE(ImageRegistry::of(&engine), registry);
        // An engine that nobody gave a registry gets one of its own.
        QQmlEngine other;
        const std::shared_ptr<ImageRegistry> own = ImageRegistry::of(&other);
        QVERIFY(own);
        QVERIFY(own != registry);
        QCOMPARE(ImageRegistry::of(&other), own);
        QCOMPARE(ImageRegistry::of(nullptr), nullptr);
    }

    void aHoldKeepsAPictureAlive()
    {
        // A hold finds the registry through its engine, as in the viewer.
        QQmlEngine engine;
        ImageRegistry &registry = *ImageRegistry::of(&engine);
        const QString source = registry.acquire(encoded(2, 3, "PNG"));
        {
            ImageHold hold;
            // The context comes before setSource(), because the hold finds its registry through
            // the engine at that moment.
            QQmlEngine::setContextForObject(&hold, engine.rootContext());
            hold.setSource(source);
            registry.release(source);
            QVERIFY(registry.bytes(source).has_value());
            hold.setSource(source); // no second hold
        }
        // The hold's destructor gave up its one hold. Had the repeated setSource() added another,
        // the bytes would still be here.
        QCOMPARE(registry.bytes(source), std::nullopt);

        ImageHold web;
        QQmlEngine::setContextForObject(&web, engine.rootContext());
        web.setSource(QStringLiteral("https://x.example/p.png"));
        QCOMPARE(web.source(), QStringLiteral("https://x.example/p.png"));
    }
};

QTEST_GUILESS_MAIN(TstImageRegistry)
#include "tst_imageregistry.moc"
