#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "platform/filedialogs.h"

class QJSEngine;
class QQmlEngine;

// The file dialogs of the program without widgets: each request becomes a
// signal that the window's dialog host (FileDialogHost.qml, a QtQuick.Dialogs
// FileDialog) answers with the chosen file or nothing. The core only sees the
// FileDialogs interface, so tests answer it themselves.
class QuickFileDialogs final : public QObject, public FileDialogs
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // No default constructor: QML would make an instance of its own with it
    // instead of asking create() for the one main made.
    explicit QuickFileDialogs(QObject *parent);
    ~QuickFileDialogs() override;

    void openFile(const QStringList &extensions, PathCallback done) override;
    void saveFile(const QString &title, const QString &suggestedName, const QStringList &extensions,
                  PathCallback done) override;

    // The host's answer to request `requestId`: the chosen file, or an empty
    // address when the user cancelled. Unknown or repeated answers are ignored.
    Q_INVOKABLE void answer(int requestId, const QUrl &file);

    // A window's dialog host says that it is there (and gone again); without
    // one, requests end at once as cancelled.
    Q_INVOKABLE void attachHost();
    Q_INVOKABLE void detachHost();

    int pendingCount() const { return int(_pending.size()); }

    enum class LetterCase { AsWritten, Any };
    // The dialog filter for a list of extensions: "PNG (*.png)" as written,
    // "PNG (*.[pP][nN][gG])" in any letter case.
    static QString nameFilter(const QStringList &extensions, LetterCase letterCase);

    // QML gets the instance that main made; main keeps ownership. Without one
    // (tests of single views) the engine gets a private instance.
    static void setInstance(QuickFileDialogs *instance);
    static QuickFileDialogs *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

signals:
    // `folder` is where the dialog starts: the user's documents folder.
    void openRequested(int requestId, const QUrl &folder, const QStringList &nameFilters);
    // `suggestedFile` is the proposed name in the user's documents folder.
    void saveRequested(int requestId, const QString &title, const QUrl &suggestedFile, const QStringList &nameFilters);

private:
    int enqueue(PathCallback done);
    // The documents folder when the user has one, else the home folder.
    static QString startFolder();
    bool hasHost() const { return _hosts > 0; }
    void cancelLater(int requestId);

    int _nextId = 1;
    int _hosts = 0;
    QHash<int, PathCallback> _pending;
};
