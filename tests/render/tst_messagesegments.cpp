#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include "render/imageregistry.h"
#include "render/messagesegments.h"
#include "support/fakes.h"

namespace {

// Encodes a plain red picture in memory. Different sizes give different bytes, which lets callers
// make pictures that count as distinct.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so without the fill the encoded bytes could vary from
    // call to call.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Base64 output is pure ASCII, so the Latin-1 conversion loses nothing, and it holds no closing
// parenthesis that could end the image markup early.
QString dataUri(const QByteArray &bytes)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

QStringList kinds(const MessageSegments &model)
{
    const QMetaEnum names = QMetaEnum::fromType<MessageSegments::Kind>();
    QStringList list;
    for (const MessageSegments::Row &row : model.rows())
        list.append(QString::fromLatin1(names.valueToKey(int(row.kind))).toLower());
    return list;
}

// Image and pending rows contribute an empty string, so this list stays index-aligned with the one
// from kinds().
QStringList texts(const MessageSegments &model)
{
    QStringList list;
    for (const MessageSegments::Row &row : model.rows())
        list.append(row.text);
    return list;
}

// A list of two messages whose texts tests grow by hand.
class GrowingSource final : public MessageSource
{
public:
    // Public so that a test can reserve capacity and compare buffer addresses.
    QString texts[2];

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    // Returns a reference, so an index outside 0 and 1 needs a string that outlives the call; a
    // temporary would dangle.
    const QString &messageText(int messageIndex) const override
    {
        static const QString none;
        return messageIndex == 0 || messageIndex == 1 ? texts[messageIndex] : none;
    }
    // Appends before emitting, so a directly connected listener that calls messageText() already
    // sees the new piece.
    void grow(int messageIndex, const QString &piece)
    {
        texts[messageIndex].append(piece);
        emit messageGrew(messageIndex);
    }
    // Rewrites message 0 only, between the reset signals; message 1 keeps its text.
    void replaceAll(const QString &first)
    {
        beginResetModel();
        texts[0] = first;
        endResetModel();
    }
};

} // namespace

class TstMessageSegments : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again for each data row, so no case starts
    // with pictures decoded by an earlier one.
    void init() { MessageBody::clearDecodedImageCache(); }

    void displayListOfAMessage_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("texts");
        // True only where the whole message is one text row; a lone math or image row gives false.
        QTest::addColumn<bool>("single");

        QTest::newRow("plain") << "Hello there" << QStringList{"text"} << QStringList{"Hello there"} << true;
        // Even an empty message yields one text row, not an empty list.
        QTest::newRow("empty") << "" << QStringList{"text"} << QStringList{""} << true;
        // Trimming applies to text that has something to show; a message of blanks alone is left
        // untouched.
        QTest::newRow("all blank kept as written") << "  \n  " << QStringList{"text"} << QStringList{"  \n  "} << true;
        // The fence lines and the line break before the closing fence are not part of the code,
        // and the blanks around "then this" go.
        QTest::newRow("text, code, text trimmed")
            << "Look:\n```cpp\nint x;\n```\n  then this  " << QStringList{"text", "code", "text"}
            << QStringList{"Look:", "int x;", "then this"} << false;
        QTest::newRow("math by dollars") << "$$\nx^2\n$$" << QStringList{"math"} << QStringList{"x^2"} << false;
        // The tag is written in mixed case here and still selects math instead of code.
        QTest::newRow("latex tag is math")
            << "```LaTeX\n\\frac{a}{b}\n```" << QStringList{"math"} << QStringList{"\\frac{a}{b}"} << false;
        // Unlike text rows, code keeps its leading blanks, since indentation carries meaning
        // there.
        QTest::newRow("code keeps indentation")
            << "```\n    indented\n```" << QStringList{"code"} << QStringList{"    indented"} << false;
        QTest::newRow("web image between texts")
            << "a ![cat](https://x.example/c.png) b" << QStringList{"text", "image", "text"}
            << QStringList{"a", "", "b"} << false;
        // Without the closing parenthesis the picture is incomplete, so a pending row stands in
        // its place.
        QTest::newRow("pending image") << "see ![alt](data:image/png;base64,iVBO" << QStringList{"text", "pending"}
                                       << QStringList{"see", ""} << false;
        // A relative path is neither a web address nor a data URI, so the markup remains as
        // literal text.
        QTest::newRow("unusable source stays text")
            << "![x](images/local.png)" << QStringList{"text"} << QStringList{"![x](images/local.png)"} << true;
        QTest::newRow("image alone") << "![only](https://x.example/o.png)" << QStringList{"image"} << QStringList{""}
                                     << false;
    }

    void displayListOfAMessage()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, texts);
        QFETCH(bool, single);
        CapturingLog log;
        MessageSegments model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setContent(content);
        // The fetched locals hide the helper functions of the same names, hence the leading "::".
        QCOMPARE(::kinds(model), kinds);
        QCOMPARE(::texts(model), texts);
        QCOMPARE(model.singleText(), single);
        // plainText() has a value only for a single text row; otherwise it is empty, and readers
        // have to use the rows.
        QCOMPARE(model.plainText(), single ? texts.first() : QString());
        QCOMPARE(model.count(), kinds.size());
    }

    void rolesCarryTheSegmentsFields()
    {
        MessageSegments model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setContent(QStringLiteral("```Python\nprint(1)\n```\n![a cat](https://x.example/c.png)"));
        QCOMPARE(model.rowCount(), 2);
        const QHash<int, QByteArray> names = model.roleNames();
        for (const char *name : {"kind", "text", "language", "isMath", "alt", "source", "bytesKey", "url"})
            QVERIFY2(names.values().contains(QByteArray(name)), name);
        const QModelIndex code = model.index(0);
        QCOMPARE(code.data(MessageSegments::KindRole).toInt(), int(MessageSegments::Kind::Code));
        QCOMPARE(code.data(MessageSegments::LanguageRole).toString(), QStringLiteral("Python"));
        QCOMPARE(code.data(MessageSegments::IsMathRole).toBool(), false);
        const QModelIndex image = model.index(1);
        QCOMPARE(image.data(MessageSegments::AltRole).toString(), QStringLiteral("a cat"));
        QCOMPARE(image.data(MessageSegments::UrlRole).toString(), QStringLiteral("https://x.example/c.png"));
        QCOMPARE(image.data(MessageSegments::SourceRole).toString(), QStringLiteral("https://x.example/c.png"));
        QCOMPARE(image.data(MessageSegments::BytesKeyRole).toString(), QString());
    }

    void aGrowingReplyChangesOnlyItsLastRow()
    {
        const QString image = QStringLiteral("![p](") + dataUri(pngBytes(4, 4)) + QStringLiteral(")");
        const QString full = QStringLiteral("Intro text\n") + image
                             + QStringLiteral("\nmore words\n```js\nlet a = 1;\nlet b = 2;\n```\nbye");
        MessageSegments model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QString imageSource;
        int imageRowChanges = 0;
        int removals = 0;
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [&](const QModelIndex &, int first, int) {
            // Only a row whose kind changed (the pending picture, the text
            // that became a block) is ever replaced.
            if (first <= 1 && !imageSource.isEmpty())
                ++removals;
        });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles) {
                    if (topLeft.row() == 1 && roles.contains(MessageSegments::SourceRole))
                        ++imageRowChanges;
                });
        for (qsizetype n = 1; n <= full.size(); ++n) {
            model.setContent(full.first(n));
            if (imageSource.isEmpty() && model.rowCount() > 1
                && model.rows().at(1).kind == MessageSegments::Kind::Image)
                imageSource = model.rows().at(1).bytesKey;
            if (!imageSource.isEmpty())
                QCOMPARE(model.rows().at(1).bytesKey, imageSource);
        }
        QVERIFY(imageSource.startsWith(QStringLiteral("image://velmok/")));
        QCOMPARE(imageRowChanges, 0);
        QCOMPARE(removals, 0);
        QCOMPARE(kinds(model), QStringList({"text", "image", "text", "code", "text"}));
        QCOMPARE(texts(model).at(3), QStringLiteral("let a = 1;\nlet b = 2;"));
    }

    // Follows message 1 through a source, in pieces of three characters, and compares the
    // incrementally kept rows with a fresh split after each piece.
    void aMessageIsFollowedAsItGrowsWithoutCopies()
    {
        const QString full =
            QStringLiteral("Intro with https://a.example/x\n![p](") + dataUri(pngBytes(4, 4))
            + QStringLiteral(")\nmore words\n```js\nlet a = 1;\nlet b = 2;\n```\nbye ![w](https://w.example/p");
        GrowingSource source;
        // Room for the whole reply: a growth that copies shows as a new buffer.
        source.texts[1].reserve(full.size());
        // constData() does not detach. If someone else held a copy of the string, the next append
        // would have to move to a new buffer and this address would change.
        const QChar *buffer = source.texts[1].constData();
        MessageSegments model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSource(&source);
        model.setMessageIndex(1);
        QList<int> textRoleChanges;
        QList<int> grownRows;
        QList<int> changedRows;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles) {
                    changedRows << topLeft.row();
                    // In Qt an empty role list means that all roles changed, so it counts as a
                    // text change too.
                    if (roles.isEmpty() || roles.contains(MessageSegments::TextRole))
                        textRoleChanges << topLeft.row();
                });
        connect(&model, &MessageSegments::rowTextChanged, this, [&](int row) { grownRows << row; });
        for (qsizetype n = 0; n < full.size(); n += 3) {
            // Index of the last row before the piece arrives. With three rows it is 2, so rows 0
            // and 1 must stay silent while row 2 and later ones may change.
            const int settledRows = int(model.rows().size()) - 1;
            changedRows.clear();
            grownRows.clear();
            // The last piece may be shorter: with 100 characters, n = 99 leaves just one.
            source.grow(1, full.sliced(n, std::min<qsizetype>(3, full.size() - n)));
            // Growth of a message the model does not show must leave its rows alone; signals it
            // caused would land in the same lists checked below.
            source.grow(0, QStringLiteral("other message"));
            // Splitting the entire text from scratch is the reference, so the incremental path may
            // not drift from it at any prefix.
            QCOMPARE(model.rows(),
                     MessageSegments::rowsFor(MessageBody::displaySegments(source.texts[1]), model.images()));
            // Only the last rows hear of a piece.
            for (int row : changedRows + grownRows)
                QVERIFY2(row >= settledRows, qPrintable(QStringLiteral("row %1 of %2").arg(row).arg(settledRows)));
            QCOMPARE(model.rowText(model.count() - 1), model.rows().last().text);
        }
        // The text went to the views by reference, never through the model.
        QCOMPARE(textRoleChanges, QList<int>());
        QCOMPARE(source.texts[1].constData(), buffer);
        QCOMPARE(kinds(model), QStringList({"text", "image", "text", "code", "text", "pending"}));
        QCOMPARE(model.textAt(3), QStringLiteral("let a = 1;\nlet b = 2;"));

        // A list that starts again is read again.
        source.replaceAll(QStringLiteral("```\nnew"));
        model.setMessageIndex(0);
        QCOMPARE(kinds(model), QStringList({"code"}));
        QCOMPARE(model.textAt(0), QStringLiteral("new"));
    }

    void aPendingPictureBecomesThePicture()
    {
        const QByteArray png = pngBytes(3, 2);
        const QString uri = dataUri(png);
        MessageSegments model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The data is complete here, but the row stays pending until the closing parenthesis
        // arrives.
        model.setContent(QStringLiteral("x ![alt text](") + uri);
        QCOMPARE(kinds(model), QStringList({"text", "pending"}));
        QCOMPARE(model.rows().at(1).alt, QStringLiteral("alt text"));
        // The spies are attached after the first setContent, so they count only the change from
        // pending to image.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.setContent(QStringLiteral("x ![alt text](") + uri + QStringLiteral(")"));
        QCOMPARE(kinds(model), QStringList({"text", "image"}));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        // The second argument of rowsRemoved is the first removed row; 1 shows that the text in
        // row 0 was not touched.
        QCOMPARE(removed.first().at(1).toInt(), 1);
        // The registry hands back the PNG exactly as it was encoded in the message, not a
        // re-encoded picture.
        QCOMPARE(model.images().bytes(model.rows().at(1).bytesKey), std::optional<QByteArray>(png));
    }

    void picturesAreHeldWhileShown()
    {
        // Two views of one engine share its registry.
        QQmlEngine engine;
        ImageRegistry &registry = *ImageRegistry::of(&engine);
        const QString content = QStringLiteral("![a](") + dataUri(pngBytes(5, 5)) + QStringLiteral(")");
        QString source;
        {
            MessageSegments first;
            // An object created in C++ has no QML context, so it is given one that leads to this
            // engine. This comes before setContent so that the picture is registered with the
            // shared registry.
            QQmlEngine::setContextForObject(&first, engine.rootContext());
            first.setContent(content);
            source = first.rows().at(0).bytesKey;
            QCOMPARE(registry.size(), 1);
            {
                // The same picture in a second message shares the entry.
                MessageSegments second;
                QQmlEngine::setContextForObject(&second, engine.rootContext());
                second.setContent(content);
                QCOMPARE(second.rows().at(0).bytesKey, source);
                QCOMPARE(registry.size(), 1);
            }
            // The second model is gone, but the first still shows the picture, so the entry must
            // survive.
            QVERIFY(registry.bytes(source).has_value());
            first.setContent(QStringLiteral("no picture now"));
            // Once the last row showing the picture is replaced, its bytes are released while the
            // model itself lives on.
            QVERIFY(!registry.bytes(source).has_value());
        }
        QCOMPARE(registry.size(), 0);
    }

    void aGrowingReplyWithManyPicturesHoldsEachPictureOnce()
    {
        // More pictures than the decoder keeps, so every rebuild decodes
        // each of them afresh into a new buffer.
        const int pictures = int(MessageBody::decodedImageCacheCapacity) + 1;
        QString content;
        // Each width differs, so no two pictures share their bytes and an entry.
        for (int i = 0; i < pictures; ++i)
            content += QStringLiteral("![p%1](").arg(i) + dataUri(pngBytes(4 + i, 4)) + QStringLiteral(")\n");
        MessageSegments reply;
        // Baseline, so that only buffers added by the rebuilds are counted.
        const qsizetype before = reply.images().heldBuffers();
        for (int piece = 0; piece < 100; ++piece) {
            content += QStringLiteral(" more");
            reply.setContent(content);
        }
        QVERIFY(reply.rows().size() > pictures);
        // If each of the 100 rebuilds left its fresh buffers held, the count would approach 100
        // per picture; the limit allows two.
        QVERIFY2(reply.images().heldBuffers() - before <= 2 * pictures,
                 qPrintable(QString::number(reply.images().heldBuffers() - before)));
    }
    void trimmingUsesTheMarkupsWhiteSpace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        // clang-format off
        QTest::newRow("spaces and lines") << " \n\tabc \r\n" << "abc";
        QTest::newRow("no-break and ideographic space") << QStringLiteral("\u00A0\u3000abc\u2009") << "abc";
        // QString::trimmed() would keep the byte order mark and strip U+0085 of the next row, so
        // these two cases tell the markup's set of blanks from Qt's.
        QTest::newRow("byte order mark") << QStringLiteral("\uFEFFabc\uFEFF") << "abc";
        QTest::newRow("next line is no white space") << QStringLiteral("\u0085abc") << QStringLiteral("\u0085abc");
        QTest::newRow("inner kept") << "a  b" << "a  b";
        QTest::newRow("only blanks") << "  \t " << "";
        // clang-format on
    }

    void trimmingUsesTheMarkupsWhiteSpace()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(MessageSegments::trimmedText(text), trimmed);
    }
};

// Runs with a QCoreApplication and so needs no display; QImage can encode and decode without a GUI
// application.
QTEST_GUILESS_MAIN(TstMessageSegments)
#include "tst_messagesegments.moc"
