#include "imageregistry.h"

#include <QCryptographicHash>
#include <QImage>
#include <QMutexLocker>
#include <QQmlEngine>

namespace {

QString sourcePrefix()
{
    return QStringLiteral("image://") + ImageRegistry::providerId + QLatin1Char('/');
}

} // namespace

QString ImageRegistry::idOf(const QString &source)
{
    const QString prefix = sourcePrefix();
    return source.startsWith(prefix) ? source.sliced(prefix.size()) : source;
}

bool ImageRegistry::isEmbeddedSource(const QString &source)
{
    return source.startsWith(sourcePrefix());
}

QString ImageRegistry::acquire(const QByteArray &bytes)
{
    QMutexLocker lock(&_mutex);
    const auto known = _idByBuffer.constFind(bytes.constData());
    if (known != _idByBuffer.constEnd()) {
        ++_entries[*known].refs;
        return sourcePrefix() + *known;
    }
    // A buffer not seen before: a cryptographic digest, so that no crafted
    // picture can take the place of another one in the pixmap cache.
    const QString id = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    Entry &entry = _entries[id];
    if (entry.refs == 0) {
        entry.bytes = bytes;
    } else {
        if (!entry.alias.isNull())
            _idByBuffer.remove(entry.alias.constData());
        entry.alias = bytes;
    }
    ++entry.refs;
    _idByBuffer.insert(bytes.constData(), id);
    return sourcePrefix() + id;
}

bool ImageRegistry::retain(const QString &source)
{
    QMutexLocker lock(&_mutex);
    const auto it = _entries.find(idOf(source));
    if (it == _entries.end())
        return false;
    ++it->refs;
    return true;
}

void ImageRegistry::release(const QString &source)
{
    QMutexLocker lock(&_mutex);
    const auto it = _entries.find(idOf(source));
    if (it == _entries.end())
        return;
    if (--it->refs > 0)
        return;
    _idByBuffer.remove(it->bytes.constData());
    if (!it->alias.isNull())
        _idByBuffer.remove(it->alias.constData());
    _entries.erase(it);
}

std::optional<QByteArray> ImageRegistry::bytes(const QString &source) const
{
    QMutexLocker lock(&_mutex);
    const auto it = _entries.constFind(idOf(source));
    if (it == _entries.constEnd())
        return std::nullopt;
    return it->bytes;
}

qsizetype ImageRegistry::size() const
{
    QMutexLocker lock(&_mutex);
    return _entries.size();
}

qsizetype ImageRegistry::heldBuffers() const
{
    QMutexLocker lock(&_mutex);
    qsizetype count = 0;
    for (const Entry &entry : _entries)
        count += 1 + (entry.alias.isNull() ? 0 : 1);
    return count;
}

void ImageRegistry::installProvider(QQmlEngine *engine, const std::shared_ptr<ImageRegistry> &registry)
{
    if (engine && !engine->imageProvider(providerId))
        engine->addImageProvider(providerId, new MessageImageProvider(registry));
}

std::shared_ptr<ImageRegistry> ImageRegistry::of(QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    if (!engine->imageProvider(providerId))
        installProvider(engine, std::make_shared<ImageRegistry>());
    const auto *provider = dynamic_cast<const MessageImageProvider *>(engine->imageProvider(providerId));
    return provider ? provider->registry() : nullptr;
}

MessageImageProvider::MessageImageProvider(std::shared_ptr<ImageRegistry> registry)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , _registry(std::move(registry))
{
}

QImage MessageImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image;
    if (const std::optional<QByteArray> bytes = _registry->bytes(id))
        image.loadFromData(*bytes);
    if (size)
        *size = image.size();
    if (image.isNull())
        return image;
    const int w = requestedSize.width();
    const int h = requestedSize.height();
    if (w > 0 && h > 0)
        image = image.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else if (w > 0)
        image = image.scaledToWidth(w, Qt::SmoothTransformation);
    else if (h > 0)
        image = image.scaledToHeight(h, Qt::SmoothTransformation);
    return image;
}

ImageHold::ImageHold(QObject *parent)
    : QObject(parent)
{
}

ImageHold::~ImageHold()
{
    if (_held && _registry)
        _registry->release(_source);
}

void ImageHold::setSource(const QString &source)
{
    if (source == _source)
        return;
    if (!_registry)
        _registry = ImageRegistry::of(qmlEngine(this));
    // Take the new one first, so a source held twice never drops to zero.
    const bool held = _registry && ImageRegistry::isEmbeddedSource(source) && _registry->retain(source);
    if (_held)
        _registry->release(_source);
    _source = source;
    _held = held;
    emit sourceChanged();
}
