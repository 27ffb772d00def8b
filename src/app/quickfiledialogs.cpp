#include "quickfiledialogs.h"

#include <QDir>
#include <QJSEngine>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTimer>

#include "platform/debuglog.h"

namespace {
QuickFileDialogs *g_fileDialogsInstance = nullptr;
} // namespace

QuickFileDialogs::QuickFileDialogs(QObject *parent)
    : QObject(parent)
{
}

QuickFileDialogs::~QuickFileDialogs()
{
    // Only the registered instance clears the pointer; a private one made by create() leaves it
    // alone.
    if (g_fileDialogsInstance == this)
        g_fileDialogsInstance = nullptr;
}

QString QuickFileDialogs::nameFilter(const QStringList &extensions, LetterCase letterCase)
{
    QStringList names;
    QStringList patterns;
    for (const QString &extension : extensions) {
        names.append(extension.toUpper());
        // Files named on other systems often carry upper-case extensions
        // ("IMG_0001.JPG"), and the dialog's patterns match letter case exactly,
        // so to list them every letter becomes a class of both cases:
        // "pdf" -> "*.[pP][dD][fF]". A save dialog keeps the plain pattern, the
        // one a platform dialog may take its suffix from.
        QString pattern = QStringLiteral("*.");
        if (letterCase == LetterCase::AsWritten) {
            patterns.append(pattern + extension);
            continue;
        }
        for (const QChar c : extension) {
            const QChar lower = c.toLower();
            const QChar upper = c.toUpper();
            if (lower == upper)
                pattern.append(c);
            else
                pattern.append(QLatin1Char('[') + lower + upper + QLatin1Char(']'));
        }
        patterns.append(pattern);
    }
    return names.join(QStringLiteral(", ")) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

int QuickFileDialogs::enqueue(PathCallback done)
{
    const int id = _nextId++;
    _pending.insert(id, std::move(done));
    return id;
}

QString QuickFileDialogs::startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

void QuickFileDialogs::attachHost()
{
    ++_hosts;
}

void QuickFileDialogs::detachHost()
{
    // Stops at zero, so a surplus detach cannot cancel out a later attach.
    if (_hosts > 0)
        --_hosts;
}

void QuickFileDialogs::cancelLater(int requestId)
{
    // No window shows dialogs: the request ends as a cancel, as the caller
    // can do nothing else with it.
    DebugLog::line(QStringLiteral("File dialog unavailable: no dialog host"));
    // Waits for the next event loop turn so that the callback does not run inside openFile() or
    // saveFile(), before they have returned. With this object as context, the call is dropped if
    // the object is destroyed first.
    QTimer::singleShot(0, this, [this, requestId] { answer(requestId, QUrl()); });
}

void QuickFileDialogs::openFile(const QStringList &extensions, PathCallback done)
{
    const int id = enqueue(std::move(done));
    if (!hasHost()) {
        cancelLater(id);
        return;
    }
    emit openRequested(id, QUrl::fromLocalFile(startFolder()), {nameFilter(extensions, LetterCase::Any)});
}

void QuickFileDialogs::saveFile(const QString &title, const QString &suggestedName, const QStringList &extensions,
                                PathCallback done)
{
    const int id = enqueue(std::move(done));
    if (!hasHost()) {
        cancelLater(id);
        return;
    }
    emit saveRequested(id, title, QUrl::fromLocalFile(QDir(startFolder()).filePath(suggestedName)),
                       {nameFilter(extensions, LetterCase::AsWritten)});
}

void QuickFileDialogs::answer(int requestId, const QUrl &file)
{
    const auto it = _pending.find(requestId);
    if (it == _pending.end())
        return;
    // The callback is moved out and its entry erased before it runs: it may start another dialog,
    // which changes _pending and could invalidate the iterator.
    const PathCallback done = std::move(it.value());
    _pending.erase(it);
    std::optional<QString> path;
    // An empty address leaves the path absent, which means cancelled; an address that is not local
    // is passed on as its full text.
    if (!file.isEmpty())
        path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    if (done)
        done(path);
}

void QuickFileDialogs::setInstance(QuickFileDialogs *instance)
{
    g_fileDialogsInstance = instance;
}

QuickFileDialogs *QuickFileDialogs::create(QQmlEngine *, QJSEngine *)
{
    if (!g_fileDialogsInstance)
        return new QuickFileDialogs(nullptr); // owned by the engine
    // Keeps the engine from deleting an object that lives on main's stack.
    QJSEngine::setObjectOwnership(g_fileDialogsInstance, QJSEngine::CppOwnership);
    return g_fileDialogsInstance;
}
