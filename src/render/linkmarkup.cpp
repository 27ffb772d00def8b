#include "linkmarkup.h"

LinkMarkup::LinkMarkup(QObject *parent)
    : QObject(parent)
{
}

void LinkMarkup::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    emit textChanged();
    rebuild();
}

void LinkMarkup::setLinkColor(const QColor &color)
{
    if (color == _linkColor)
        return;
    _linkColor = color;
    emit linkColorChanged();
    rebuild();
}

QString LinkMarkup::linkAt(const QString &anchor) const
{
    bool ok = false;
    const int i = anchor.toInt(&ok);
    return ok && i >= 0 && i < _links.size() ? _links.at(i) : QString();
}

void LinkMarkup::rebuild()
{
    const QList<LinkSpan> spans = LinkFinder::findLinkSpans(_text);
    QStringList links;
    for (const LinkSpan &span : spans) {
        if (span.isLink)
            links.append(span.text);
    }
    _links = links;
    _html = links.isEmpty() ? QString() : htmlFor(spans, _linkColor);
    emit markupChanged();
}

QString LinkMarkup::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        case u'\r':
            // One line break, as plain text shows "\r\n" and a lone "\r".
            if (i + 1 < n && text.at(i + 1) == u'\n')
                break;
            out += QLatin1Char('\n');
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString LinkMarkup::htmlFor(const QList<LinkSpan> &spans, const QColor &linkColor)
{
    const QString linkStyle = QStringLiteral("color:%1;font-weight:500;text-decoration:underline")
                                  .arg(linkColor.name(QColor::HexRgb));
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    int anchor = 0;
    for (const LinkSpan &span : spans) {
        if (span.isLink) {
            html += QStringLiteral("<a href=\"%1\" style=\"%2\">").arg(anchor++).arg(linkStyle);
            html += escaped(span.text);
            html += QLatin1String("</a>");
        } else {
            html += escaped(span.text);
        }
    }
    html += QLatin1String("</span>");
    return html;
}
