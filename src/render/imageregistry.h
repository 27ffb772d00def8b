#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

// Embedded pictures as the image views see them: every decoded buffer that a
// message shows gets a source "image://velmok/<id>" that the image provider
// below serves. The id is derived from the picture's bytes, so the same
// picture keeps its source across rebuilds of a growing message (and even
// after the parser decoded it afresh), and the toolkit's pixmap cache never
// decodes or reloads a picture that is already on screen.
//
// Entries live while someone holds them: the message views hold the pictures
// of their rows, the full-screen viewer the one it shows.
//
// One registry serves one QML engine: its image provider holds it, and the
// engine's views find it through the provider. The screen state's own
// operations (saving a picture) are handed the same one.
//
// Written on the GUI thread only; the provider reads from the image loader's
// thread, hence the lock.
class ImageRegistry
{
public:
    static constexpr QLatin1StringView providerId{"velmok"};

    ImageRegistry() = default;
    ImageRegistry(const ImageRegistry &) = delete;
    ImageRegistry &operator=(const ImageRegistry &) = delete;

    // The source for `bytes`, holding the picture until a matching release.
    QString acquire(const QByteArray &bytes);
    // Holds an already registered source once more; false when it is unknown.
    bool retain(const QString &source);
    void release(const QString &source);

    // The bytes behind a source ("image://velmok/<id>" or the bare id).
    std::optional<QByteArray> bytes(const QString &source) const;

    static bool isEmbeddedSource(const QString &source);
    qsizetype size() const;
    // How many byte buffers the registry keeps alive (at most two a picture).
    qsizetype heldBuffers() const;

    // Makes `engine` serve the pictures of `registry` (once per engine).
    static void installProvider(QQmlEngine *engine, const std::shared_ptr<ImageRegistry> &registry);
    // The registry that `engine` serves pictures from; an engine without one
    // gets a new one. Null without an engine.
    static std::shared_ptr<ImageRegistry> of(QQmlEngine *engine);

private:
    struct Entry
    {
        // The first buffer seen with these bytes, and the latest other one
        // (a fresh decoding of the same picture): holding them keeps their
        // data pointers valid as keys of `_idByBuffer`, so the next rebuild
        // that hands in the same buffer needs no digest. Older copies are let
        // go, so a message rebuilt many times holds two buffers a picture.
        QByteArray bytes;
        QByteArray alias;
        int refs = 0;
    };

    static QString idOf(const QString &source);

    mutable QMutex _mutex;
    QHash<QString, Entry> _entries;
    QHash<const char *, QString> _idByBuffer;
};

// Serves registered pictures to Image items; a picture that is unknown or
// cannot be decoded gives a null image, which the view shows as a failure.
class MessageImageProvider final : public QQuickImageProvider
{
public:
    explicit MessageImageProvider(std::shared_ptr<ImageRegistry> registry);
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    const std::shared_ptr<ImageRegistry> &registry() const { return _registry; }

private:
    std::shared_ptr<ImageRegistry> _registry;
};

// Keeps one embedded picture registered while it exists (the viewer uses it so
// that its picture can still be saved after the message view went away).
class ImageHold : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)

public:
    explicit ImageHold(QObject *parent = nullptr);
    ~ImageHold() override;

    QString source() const { return _source; }
    void setSource(const QString &source);

signals:
    void sourceChanged();

private:
    QString _source;
    bool _held = false;
    std::shared_ptr<ImageRegistry> _registry;
};
