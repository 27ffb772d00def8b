#include "spokentext.h"

#include <memory>

#include <QPromise>
#include <QThreadPool>

using namespace Qt::StringLiterals;

SpokenText::SpokenText(QObject *parent)
    : QObject(parent)
{
    connect(&_reading, &QFutureWatcher<QString>::finished, this, [this] {
        if (_readingFor == _changes && _reading.future().resultCount() > 0)
            apply(_reading.result());
    });
}

void SpokenText::setContent(const QString &content)
{
    if (content == _content)
        return;
    _content = content;
    emit contentChanged();
    update();
}

void SpokenText::setPictureWord(const QString &word)
{
    if (word == _pictureWord)
        return;
    _pictureWord = word;
    emit pictureWordChanged();
    update();
}

void SpokenText::update()
{
    ++_changes;
    if (_content.size() <= _inlineLimit) {
        apply(ofContent(_content, _pictureWord));
        return;
    }
    // The worker reads its own copies; the promise outlives this object if
    // it has to.
    auto promise = std::make_shared<QPromise<QString>>();
    _readingFor = _changes;
    _reading.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, content = _content, word = _pictureWord] {
        promise->addResult(ofContent(content, word));
        promise->finish();
    });
}

void SpokenText::apply(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    emit textChanged();
}

QString SpokenText::blockLabel(const Segment &block)
{
    if (!block.language.isEmpty())
        return block.language;
    return block.isMath ? u"math"_s : u"code"_s;
}

QString SpokenText::of(const QList<Segment> &display, const QString &pictureWord)
{
    // A message that is one piece of text is shown exactly as written.
    if (display.size() == 1 && !display.first().isCode && !display.first().isImage)
        return display.first().text;
    QStringList lines;
    for (const Segment &segment : display) {
        if (segment.isImage) {
            lines.append(segment.alt.isEmpty() ? pictureWord : segment.alt);
        } else if (segment.isCode) {
            lines.append(blockLabel(segment) + u'\n' + segment.text);
        } else {
            const QStringView text = MessageBody::trimmed(segment.text);
            if (!text.isEmpty())
                lines.append(text.toString());
        }
    }
    return lines.join(u'\n');
}

QString SpokenText::ofContent(const QString &content, const QString &pictureWord)
{
    return of(MessageBody::displaySegments(content), pictureWord);
}
