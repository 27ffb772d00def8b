/*
 * Implements the system clock and clipboard with Qt; the clipboard methods need a QGuiApplication
 * to exist.
 */
#include "clipboard.h"
#include "clock.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

qint64 SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString SystemClipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

void SystemClipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}
