#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A list of messages whose texts a message view can follow piece by piece:
// the view reads a message's text by reference when told it grew, so a long
// reply is never copied, nor handed to QML, once per piece.
class MessageSource : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a message list of the screen")
public:
    using QAbstractListModel::QAbstractListModel;

    // The text of the message at `messageIndex` (empty when there is none).
    // Valid until the messages change next.
    virtual const QString &messageText(int messageIndex) const = 0;

signals:
    // The message's text grew at its end; nothing before the end changed.
    void messageGrew(int messageIndex);
};
