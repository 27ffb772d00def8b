#include "spokentext.h"

using namespace Qt::StringLiterals;

SpokenText::SpokenText(QObject *parent)
    : QObject(parent)
{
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
    const QString text = ofContent(_content, _pictureWord);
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
