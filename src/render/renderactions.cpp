#include "renderactions.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QQuickItem>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include "localization/l10n.h"
#include "net/networkclient.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/debuglog.h"
#include "platform/filedialogs.h"
#include "render/imageextension.h"
#include "render/imageregistry.h"
#include "render/linkfinder.h"

namespace {

// Tried from the first to the last; OpenAttempt::next is an index into this list. A mode added
// here also needs its name in modeName.
constexpr std::array kLaunchModes = {
    UrlLauncher::Mode::ExternalApplication,
    UrlLauncher::Mode::PlatformDefault,
    UrlLauncher::Mode::InAppBrowserView,
    UrlLauncher::Mode::InAppWebView,
};

// The readable name of an exception's type, for the failure report.
QString typeName(const std::exception &e)
{
    // The reference is to a polymorphic class, so typeid gives the type actually thrown, not
    // std::exception.
    const char *mangled = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // The demangled name is a malloc buffer that the caller owns, so it is copied into a QString
    // before it is freed.
    if (status == 0 && demangled) {
        const QString name = QString::fromLatin1(demangled);
        std::free(demangled);
        return name;
    }
    std::free(demangled);
#endif
    return QString::fromLatin1(mangled);
}

} // namespace

// One save: the picture, then the file dialog, then the write. Nothing is
// shared between saves running at the same time.
struct RenderActions::SaveTask
{
    // Set by the timer in download before it aborts the reply, and read by the finished handler to
    // tell a timeout from other network errors.
    bool timedOut = false;
};

// One click on a link: the modes are tried strictly one after the other.
struct RenderActions::OpenAttempt
{
    QUrl url;
    // The address as text, for the log and the failure report; the launcher gets `url`.
    QString address;
    QPointer<QObject> view;
    // Needed beside `view`, since a null QPointer alone cannot tell a view that was destroyed from
    // one that was never given.
    bool hadView = false;
    qsizetype next = 0;
    // One entry per failed mode, in the order tried; joined into the report at the end.
    QStringList failures;
};

RenderActions::RenderActions(const Platform &platform, L10n *l10n, NetworkClient &network,
                             std::shared_ptr<ImageRegistry> images, RenderTimeLimits limits, QObject *parent)
    : QObject(parent)
    , _platform(platform)
    , _l10n(l10n)
    , _network(network)
    , _images(std::move(images))
    , _limits(limits)
    , _selection(new MessageSelection(platform.clipboard, this))
{
}

RenderActions::~RenderActions() = default;

QString RenderActions::modeName(UrlLauncher::Mode mode)
{
    // There is no default case, so a compiler can warn about a mode left out; the return after the
    // switch covers values outside the enumeration.
    switch (mode) {
    case UrlLauncher::Mode::ExternalApplication: return QStringLiteral("externalApplication");
    case UrlLauncher::Mode::PlatformDefault: return QStringLiteral("platformDefault");
    case UrlLauncher::Mode::InAppBrowserView: return QStringLiteral("inAppBrowserView");
    case UrlLauncher::Mode::InAppWebView: return QStringLiteral("inAppWebView");
    }
    return QStringLiteral("unknown");
}

// --- copying ----------------------------------------------------------------

void RenderActions::_copyToClipboard(const QString &text)
{
    copyQuietly(text);
    emit snackRequested(_l10n->tr(QStringLiteral("copied")), 0, false);
}

void RenderActions::copyQuietly(const QString &text)
{
    if (_platform.clipboard)
        _platform.clipboard->setText(text);
}

// --- saving a picture ---------------------------------------------------------

void RenderActions::saveImageToDisk(const QString &bytesSource, const QString &url)
{
    // Left unset for an empty source, which is what lets saveImage turn to the address.
    std::optional<QByteArray> bytes;
    if (!bytesSource.isEmpty())
        bytes = _images->bytes(bytesSource);
    std::optional<QString> address;
    if (!url.isEmpty())
        address = url;
    saveImage(bytes, address);
}

void RenderActions::saveImage(const std::optional<QByteArray> &bytes, const std::optional<QString> &url)
{
    auto task = std::make_shared<SaveTask>();
    // Bytes win over an address, and bytes that are present but empty do not start a download.
    // With neither, an empty array goes on and ends as "no image data".
    if (!bytes && url)
        download(task, *url);
    else
        chooseFileAndWrite(task, bytes.value_or(QByteArray()));
}

void RenderActions::download(const std::shared_ptr<SaveTask> &task, const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        failSave(QStringLiteral("invalid image address: ") + address);
        return;
    }

    QNetworkReply *reply = _network.get(url);
    // A child of the reply, so the timer goes away with it and cannot fire on a deleted reply.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [task, reply] {
        // The flag must be set before abort(), which makes the reply emit finished() and so runs
        // the handler below.
        task->timedOut = true;
        reply->abort();
    });
    limit->start(_limits.imageDownload);

    const qint64 limitMs = _limits.imageDownload.count();
    connect(reply, &QNetworkReply::finished, this, [this, task, reply, limitMs] {
        reply->deleteLater();
        // Checked first, because an aborted reply also carries a network error, which would hide
        // the real reason.
        if (task->timedOut) {
            failSave(QStringLiteral("image download timed out after %1 ms").arg(limitMs));
            return;
        }
        const QByteArray bytes = reply->readAll();
        if (const std::optional<NetError> failure = NetworkClient::failure(*reply, bytes.size())) {
            failSave(failure->text);
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Other success codes count as failures too: a 204 ends as "HTTP 204".
        if (status != 200) {
            failSave(QStringLiteral("HTTP ") + QString::number(status));
            return;
        }
        chooseFileAndWrite(task, bytes);
    });
}

void RenderActions::chooseFileAndWrite(const std::shared_ptr<SaveTask> &task, const QByteArray &bytes)
{
    Q_UNUSED(task)
    if (bytes.isEmpty()) {
        failSave(QStringLiteral("no image data"));
        return;
    }
    if (!_platform.fileDialogs) {
        failSave(QStringLiteral("no file dialog available"));
        return;
    }

    const QString extension = ImageFormat::_imageExtension(bytes);
    const qint64 now = _platform.clock ? _platform.clock->nowMs() : QDateTime::currentMSecsSinceEpoch();
    const QString proposed = QStringLiteral("velmok_image_%1.%2").arg(now).arg(extension);

    QPointer<RenderActions> self(this);
    const auto write = [self, bytes, proposed](const std::optional<QString> &path) {
        if (!self)
            return;
        if (!path || path->isEmpty()) { // cancelled: no failure, no notice
            emit self->imageSaveFinished();
            return;
        }
        QSaveFile file(*path);
        // Where no temporary file can be made beside it, write in place.
        file.setDirectWriteFallback(true);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            self->failSave(QStringLiteral("cannot write %1: %2").arg(*path, file.errorString()));
            return;
        }
        // The notice names the proposed file, also when another was chosen.
        emit self->snackRequested(
            self->_l10n->trPIsolated(QStringLiteral("image_saved"), {{QStringLiteral("f"), proposed}}), 0, false);
        emit self->imageSaveFinished();
    };
    try {
        _platform.fileDialogs->saveFile(_l10n->tr(QStringLiteral("save_image")), proposed, {extension}, write);
    } catch (const std::exception &e) {
        failSave(QString::fromLocal8Bit(e.what()));
    }
}

void RenderActions::failSave(const QString &description)
{
    DebugLog::line(QStringLiteral("Image save error: ") + description);
    emit snackRequested(_l10n->trPIsolated(QStringLiteral("failed_save"), {{QStringLiteral("e"), description}}), 0,
                        true);
    emit imageSaveFinished();
}

// --- opening a link -----------------------------------------------------------

void RenderActions::_openUrl(const QString &link, QObject *view)
{
    const QString address = LinkFinder::linkToOpen(link);
    const QUrl url(address, QUrl::TolerantMode);
    if (address.isEmpty() || !url.isValid())
        return; // nothing that could be opened: ignored without a message

    auto attempt = std::make_shared<OpenAttempt>();
    attempt->url = url;
    attempt->address = address;
    attempt->view = view;
    attempt->hadView = view != nullptr;
    tryMode(attempt);
}

void RenderActions::_showFullImage(const QString &bytesSource, const QString &url)
{
    emit fullImageRequested(bytesSource, url);
}

void RenderActions::tryMode(const std::shared_ptr<OpenAttempt> &attempt)
{
    // Ends the recursion: with four modes, `next` reaches 4 after the fourth failure.
    if (attempt->next >= qsizetype(kLaunchModes.size())) {
        // Only a view that is still on screen shows the report (a list may
        // keep a row it no longer shows, hidden, for reuse).
        if (attempt->hadView) {
            const auto *item = qobject_cast<const QQuickItem *>(attempt->view.data());
            // A view that is not a QQuickItem has no visibility to check; for it, being alive is
            // enough.
            if (!attempt->view || (item && !(item->isVisible() && item->window())))
                return;
        }
        const QString report = QStringLiteral("URL:\n") + attempt->address + QStringLiteral("\n\n")
                               + attempt->failures.join(QStringLiteral("\n\n"));
        emit linkOpenFailed(report, attempt->view);
        return;
    }

    const UrlLauncher::Mode mode = kLaunchModes.at(std::size_t(attempt->next));
    const QString name = modeName(mode);
    // A fresh flag for each mode: a late second answer from one mode finds its own flag set and
    // cannot advance the mode that is running now.
    auto answered = std::make_shared<bool>(false);
    QPointer<RenderActions> self(this);
    const auto onAnswer = [self, attempt, name, answered](const UrlLauncher::Result &result) {
        // A launcher that answers twice must not run the next modes twice.
        if (!self || *answered)
            return;
        *answered = true;
        // Success ends the chain silently. A raised error counts as a failure even if `ok` is set.
        if (result.ok && !result.raised)
            return;
        if (result.raised) {
            attempt->failures.append(name + QStringLiteral(" -> ") + result.errorType + QStringLiteral(": ")
                                     + result.errorText);
            DebugLog::line(QStringLiteral("URL launch error in mode ") + name + QStringLiteral(": ")
                           + result.errorText);
        } else {
            attempt->failures.append(name + QStringLiteral(" -> returned false"));
            DebugLog::line(QStringLiteral("URL launch: mode ") + name + QStringLiteral(" returned false for ")
                           + attempt->address);
        }
        // Must come before the call, or the same mode would be tried again without end.
        ++attempt->next;
        self->tryMode(attempt);
    };

    if (!_platform.urlLauncher) {
        // Takes the ordinary failure path, so the report lists this error once for each of the
        // four modes.
        onAnswer({false, true, QStringLiteral("StateError"), QStringLiteral("no URL launcher")});
        return;
    }
    try {
        _platform.urlLauncher->open(attempt->url, mode, onAnswer);
    } catch (const std::exception &e) {
        // If the launcher had already answered before it threw, `answered` is set and this call
        // does nothing.
        onAnswer({false, true, typeName(e), QString::fromLocal8Bit(e.what())});
    }
}
