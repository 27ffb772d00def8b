#include <memory>

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include "render/messageselection.h"
#include "render/selectablepiece.h"
#include "support/fakes.h"

namespace {

// Messages as the chat list holds them, oldest first.
class FakeMessages final : public MessageSource
{
public:
    explicit FakeMessages(QStringList texts = {})
        : _texts(std::move(texts))
    {
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_texts.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return index.isValid() && role == Qt::DisplayRole ? QVariant(_texts.at(index.row())) : QVariant();
    }
    const QString &messageText(int messageIndex) const override
    {
        static const QString none;
        return messageIndex >= 0 && messageIndex < _texts.size() ? _texts.at(messageIndex) : none;
    }

    void grow(int messageIndex, const QString &more)
    {
        _texts[messageIndex] += more;
        emit messageGrew(messageIndex);
    }
    void append(const QString &text)
    {
        beginInsertRows({}, int(_texts.size()), int(_texts.size()));
        _texts.append(text);
        endInsertRows();
    }
    void removeLast()
    {
        beginRemoveRows({}, int(_texts.size()) - 1, int(_texts.size()) - 1);
        _texts.removeLast();
        endRemoveRows();
    }
    void reset(const QStringList &texts)
    {
        beginResetModel();
        _texts = texts;
        endResetModel();
    }

private:
    QStringList _texts;
};

using End = QList<int>; // message, piece, offset

} // namespace

class TestMessageSelection : public QObject
{
    Q_OBJECT

private slots:
    void selectedText_data();
    void selectedText();
    void rangeInEachPiece_data();
    void rangeInEachPiece();
    void selectAllTakesTheWholeChat();
    void aGrowingReplyKeepsTheEnds();
    void anotherChatOrRemovedMessagesClearIt();
    void copiesAndOffersThePrimarySelection();
    void recycledViewsShowTheirPartOfIt();
    void theNearestPositionOutsideAView();
};

void TestMessageSelection::selectedText_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<End>("anchor");
    QTest::addColumn<End>("extent");
    QTest::addColumn<QString>("expected");

    const QStringList three{"one two", "three", "four five"};
    const QStringList mixed{"Intro text\n\n```py\nx = 1\ny = 2\n```\n\nOutro"};
    QTest::newRow("inside one piece") << QStringList{"alpha beta gamma"} << End{0, 0, 6} << End{0, 0, 10} << "beta";
    QTest::newRow("inside one piece, backwards")
        << QStringList{"alpha beta gamma"} << End{0, 0, 10} << End{0, 0, 6} << "beta";
    QTest::newRow("across three messages") << three << End{0, 0, 4} << End{2, 0, 4} << "two\n\nthree\n\nfour";
    QTest::newRow("across three messages, upward") << three << End{2, 0, 4} << End{0, 0, 4} << "two\n\nthree\n\nfour";
    QTest::newRow("a text and its code box") << mixed << End{0, 0, 6} << End{0, 1, 5} << "text\nx = 1";
    QTest::newRow("the code, then the text after it") << mixed << End{0, 1, 6} << End{0, 2, 3} << "y = 2\nOut";
    QTest::newRow("a piece's end adds no empty line")
        << QStringList{"one", "two"} << End{0, 0, 3} << End{1, 0, 3} << "two";
    QTest::newRow("pictures give nothing")
        << QStringList{"See\n\n![x](https://e.org/p.png)\n\nafter"} << End{0, 0, 0} << End{0, 2, 5} << "See\nafter";
    QTest::newRow("line breaks as stored")
        << QStringList{"a\r\nb c", "d"} << End{0, 0, 0} << End{1, 0, 1} << "a\r\nb c\n\nd";
    QTest::newRow("shown offsets count a stored \\r\\n once")
        << QStringList{"a\r\nb c"} << End{0, 0, 2} << End{0, 0, 3} << "b";
    QTest::newRow("an all-blank message keeps its blanks")
        << QStringList{"one", "   "} << End{0, 0, 0} << End{1, 0, 3} << "one\n\n   ";
    QTest::newRow("nothing between equal ends") << three << End{1, 0, 2} << End{1, 0, 2} << "";
    QTest::newRow("ends past the text stop at it") << three << End{1, 0, 1} << End{1, 0, 99} << "hree";
}

void TestMessageSelection::selectedText()
{
    QFETCH(QStringList, messages);
    QFETCH(End, anchor);
    QFETCH(End, extent);
    QFETCH(QString, expected);
    FakeMessages source(messages);
    MessageSelection selection;
    selection.setSource(&source);
    selection.start(anchor[0], anchor[1], anchor[2]);
    selection.extendTo(extent[0], extent[1], extent[2]);
    QCOMPARE(selection.text(), expected);
    QCOMPARE(selection.active(), !expected.isEmpty());
}

void TestMessageSelection::rangeInEachPiece_data()
{
    QTest::addColumn<End>("anchor");
    QTest::addColumn<End>("extent");
    QTest::addColumn<int>("message");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("begin"); // -1: not covered
    QTest::addColumn<int>("end");

    const int toEnd = MessageSelection::toEnd;
    const End from{0, 1, 4};
    const End to{2, 1, 3};
    QTest::newRow("before the selection") << from << to << 0 << 0 << -1 << -1;
    QTest::newRow("its first piece from the anchor on") << from << to << 0 << 1 << 4 << toEnd;
    QTest::newRow("a later piece of the first message") << from << to << 0 << 2 << 0 << toEnd;
    QTest::newRow("a message in between, whole") << from << to << 1 << 0 << 0 << toEnd;
    QTest::newRow("the last message's first piece, whole") << from << to << 2 << 0 << 0 << toEnd;
    QTest::newRow("its last piece up to the extent") << from << to << 2 << 1 << 0 << 3;
    QTest::newRow("after the selection") << from << to << 2 << 2 << -1 << -1;
    QTest::newRow("the same, dragged upward") << to << from << 0 << 1 << 4 << toEnd;
    QTest::newRow("both ends in one piece") << End{1, 0, 7} << End{1, 0, 2} << 1 << 0 << 2 << 7;
    QTest::newRow("an empty selection covers nothing") << End{1, 0, 2} << End{1, 0, 2} << 1 << 0 << -1 << -1;
    QTest::newRow("an anchor at a piece's end leaves it out") << End{0, 0, toEnd} << End{1, 0, 2} << 0 << 0 << -1 << -1;
}

void TestMessageSelection::rangeInEachPiece()
{
    QFETCH(End, anchor);
    QFETCH(End, extent);
    QFETCH(int, message);
    QFETCH(int, piece);
    QFETCH(int, begin);
    QFETCH(int, end);
    FakeMessages source({"a", "b", "c"});
    MessageSelection selection;
    selection.setSource(&source);
    selection.start(anchor[0], anchor[1], anchor[2]);
    selection.extendTo(extent[0], extent[1], extent[2]);
    const auto range = selection.rangeIn(message, piece);
    if (begin < 0) {
        QVERIFY(!range);
    } else {
        QVERIFY(range);
        QCOMPARE(range->first, begin);
        QCOMPARE(range->second, end);
    }
}

void TestMessageSelection::selectAllTakesTheWholeChat()
{
    FakeMessages source({"Question?", "Answer:\n\n```\ncode\n```", "Thanks"});
    MessageSelection selection;
    selection.setSource(&source);
    selection.selectAll();
    QCOMPARE(selection.text(), QStringLiteral("Question?\n\nAnswer:\ncode\n\nThanks"));
    // What arrives in the last message later is inside it.
    source.grow(2, QStringLiteral(" a lot"));
    QCOMPARE(selection.text(), QStringLiteral("Question?\n\nAnswer:\ncode\n\nThanks a lot"));

    FakeMessages none;
    selection.setSource(&none);
    selection.selectAll();
    QVERIFY(!selection.active());
}

void TestMessageSelection::aGrowingReplyKeepsTheEnds()
{
    FakeMessages source({"Tell me", "Hello wor"});
    MessageSelection selection;
    selection.setSource(&source);
    selection.start(0, 0, 5);
    selection.extendTo(1, 0, 5);
    const QString before = selection.text();
    QCOMPARE(before, QStringLiteral("me\n\nHello"));
    QSignalSpy changes(&selection, &MessageSelection::changed);
    source.grow(1, QStringLiteral("ld, and more"));
    // A code block opening after the selected text leaves it as it was.
    source.grow(1, QStringLiteral("\n\n```\nx\n"));
    source.append(QStringLiteral("next question"));
    QCOMPARE(selection.text(), before);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(selection.anchor(), (SelectionEnd{0, 0, 5}));
    QCOMPARE(selection.extent(), (SelectionEnd{1, 0, 5}));
}

void TestMessageSelection::anotherChatOrRemovedMessagesClearIt()
{
    FakeMessages source({"one", "two", "three"});
    QAbstractItemModelTester tester(&source);
    MessageSelection selection;
    selection.setSource(&source);
    selection.start(0, 0, 1);
    selection.extendTo(2, 0, 2);
    QVERIFY(selection.active());
    source.removeLast();
    QVERIFY(!selection.active());
    QVERIFY(!selection.anchor().isValid());

    selection.start(0, 0, 1);
    selection.extendTo(1, 0, 2);
    source.reset({"another chat"});
    QVERIFY(!selection.active());
    QCOMPARE(selection.text(), QString());
}

void TestMessageSelection::copiesAndOffersThePrimarySelection()
{
    FakeMessages source({"copy this", "and this"});
    FakeClipboard clipboard;
    MessageSelection selection(&clipboard);
    selection.setSource(&source);
    // Nothing selected: the clipboard keeps what it had.
    clipboard.content = QStringLiteral("kept");
    selection.copy();
    selection.settle();
    QCOMPARE(clipboard.content, QStringLiteral("kept"));
    QCOMPARE(clipboard.selection, QString());

    selection.start(0, 0, 5);
    selection.extendTo(1, 0, 3);
    selection.settle();
    QCOMPARE(clipboard.selection, QStringLiteral("this\n\nand"));
    QCOMPARE(clipboard.content, QStringLiteral("kept"));
    selection.copy();
    QCOMPARE(clipboard.content, QStringLiteral("this\n\nand"));
}

namespace {

std::unique_ptr<QQuickItem> makeEdit(QQmlEngine &engine, const QString &text)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nTextEdit { width: 200; wrapMode: TextEdit.Wrap; readOnly: true;"
                      " persistentSelection: true }",
                      QUrl());
    std::unique_ptr<QQuickItem> edit(qobject_cast<QQuickItem *>(component.create()));
    if (edit)
        edit->setProperty("text", text);
    return edit;
}

QPair<int, int> shownRange(const QQuickItem *edit)
{
    return {edit->property("selectionStart").toInt(), edit->property("selectionEnd").toInt()};
}

QTextDocument *documentOf(const QQuickItem *edit)
{
    return edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
}

} // namespace

void TestMessageSelection::recycledViewsShowTheirPartOfIt()
{
    QQmlEngine engine;
    FakeMessages source({"first message", "second message", "third message"});
    MessageSelection selection;
    selection.setSource(&source);
    const auto edit = makeEdit(engine, source.messageText(0));
    QVERIFY(edit);
    SelectablePiece piece;
    piece.setEdit(edit.get());
    piece.setSelection(&selection);
    piece.setPiece(0);
    piece.setMessage(0);
    QCOMPARE(selection.pieces(), QList<SelectablePiece *>{&piece});

    selection.start(0, 0, 6);
    selection.extendTo(1, 0, 6);
    QCOMPARE(shownRange(edit.get()), (QPair<int, int>{6, 13}));

    // The view is reused for the second message, then for the third.
    edit->setProperty("text", source.messageText(1));
    piece.setMessage(1);
    QCOMPARE(shownRange(edit.get()), (QPair<int, int>{0, 6}));
    edit->setProperty("text", source.messageText(2));
    piece.setMessage(2);
    QCOMPARE(edit->property("selectedText").toString(), QString());
    // Back to the first message: its part again, from the same ends.
    edit->setProperty("text", source.messageText(0));
    piece.setMessage(0);
    QCOMPARE(shownRange(edit.get()), (QPair<int, int>{6, 13}));

    // The view's text grows (a reply streaming in): the part covered to the
    // piece's end takes the new text, the anchor stays.
    QTextCursor cursor(documentOf(edit.get()));
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" grows"));
    QCOMPARE(shownRange(edit.get()), (QPair<int, int>{6, 19}));
    // The view rewritten from a changed character on keeps the same part.
    cursor.setPosition(8);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("ssage grows"));
    QCOMPARE(shownRange(edit.get()), (QPair<int, int>{6, 19}));

    // A view that shows no part of the chat leaves the list's pieces.
    piece.setMessage(-1);
    QVERIFY(selection.pieces().isEmpty());
    QCOMPARE(edit->property("selectedText").toString(), QString());
    selection.clear();
}

void TestMessageSelection::theNearestPositionOutsideAView()
{
    QQmlEngine engine;
    const auto edit = makeEdit(engine, QStringLiteral("some words here"));
    QVERIFY(edit);
    SelectablePiece piece;
    piece.setEdit(edit.get());
    QCOMPARE(piece.length(), 15);
    QCOMPARE(piece.positionAt(QPointF(50, -10)), 0);
    QCOMPARE(piece.positionAt(QPointF(5, edit->height() + 10)), 15);
    QCOMPARE(piece.positionAt(QPointF(-50, edit->height() / 2)), 0);
    QCOMPARE(piece.positionAt(QPointF(500, edit->height() / 2)), 15);
}

QTEST_MAIN(TestMessageSelection)
#include "tst_messageselection.moc"
