#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "platform/platform.h"
#include "platform/urllauncher.h"
#include "render/messageselection.h"

class ImageRegistry;
class L10n;
class NetworkClient;

// Time limits of the message actions; tests shorten them.
struct RenderTimeLimits
{
    // The whole download of a web picture that is being saved.
    std::chrono::milliseconds imageDownload{30000};
};

// The operations the message views start: copying, saving a picture and
// opening a link. They run on the GUI thread, never wait in place and never
// throw; their outcome reaches the user as a snack message (or, for a link
// that no launch mode could open, a dialog that QML shows).
class RenderActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")
    // The selection across the messages on screen.
    Q_PROPERTY(MessageSelection *selection READ selection CONSTANT)

public:
    // `network` (not owned) fetches web pictures that are saved; `images`
    // holds the embedded pictures that the views show.
    RenderActions(const Platform &platform, L10n *l10n, NetworkClient &network, std::shared_ptr<ImageRegistry> images,
                  RenderTimeLimits limits = {}, QObject *parent = nullptr);
    ~RenderActions() override;

    MessageSelection *selection() const { return _selection; }

    // Puts `text` on the clipboard and says so.
    Q_INVOKABLE void _copyToClipboard(const QString &text);
    // Puts `text` on the clipboard without a notice (the link failure report).
    Q_INVOKABLE void copyQuietly(const QString &text);

    // Saves a message picture: the embedded one behind `bytesSource` (an
    // "image://velmok/..." source), else the one downloaded from `url`.
    Q_INVOKABLE void saveImageToDisk(const QString &bytesSource, const QString &url);
    // The same from the picture's bytes or its address.
    void saveImage(const std::optional<QByteArray> &bytes, const std::optional<QString> &url);

    // Asks the screen to show a message picture full size: the embedded one
    // behind `bytesSource`, else the one at `url`.
    Q_INVOKABLE void _showFullImage(const QString &bytesSource, const QString &url);

    // Opens a link, trying every launch mode in turn. When all fail, reports
    // through linkOpenFailed, unless `view` was given and is gone from the
    // screen by then.
    Q_INVOKABLE void _openUrl(const QString &link, QObject *view = nullptr);

    // How a launch mode is written in the log and the failure report.
    static QString modeName(UrlLauncher::Mode mode);

signals:
    // Same meaning as ChatScreenState::snackRequested.
    void snackRequested(const QString &text, int durationMs, bool error);
    // The screen shows the picture in its full-size viewer.
    void fullImageRequested(const QString &bytesSource, const QString &url);
    // All launch modes failed; `report` is the dialog's whole text.
    void linkOpenFailed(const QString &report, QObject *view);
    // A save ended, whichever way (saved, failed or cancelled).
    void imageSaveFinished();

private:
    struct SaveTask;
    struct OpenAttempt;

    void download(const std::shared_ptr<SaveTask> &task, const QString &address);
    void chooseFileAndWrite(const std::shared_ptr<SaveTask> &task, const QByteArray &bytes);
    void failSave(const QString &description);
    void tryMode(const std::shared_ptr<OpenAttempt> &attempt);

    Platform _platform;
    L10n *_l10n;
    NetworkClient &_network;
    std::shared_ptr<ImageRegistry> _images;
    RenderTimeLimits _limits;
    MessageSelection *_selection;
};
