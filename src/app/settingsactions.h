#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "store/settings.h"

class Clipboard;
class Clock;
class L10n;
class QUrl;
class SettingsModel;
class UrlLauncher;

// The operations behind the connection, upload and profile dialogs and the two
// web-page launches. The dialogs hold what the user types; nothing reaches the
// settings before one of the save operations here. Notices come out as its
// own snackRequested, which the screen state relays.
class SettingsActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")
    Q_PROPERTY(QString defaultHost READ defaultHost CONSTANT)
    // The host name of the account page, shown as the profile dialog's link.
    Q_PROPERTY(QString accountHost READ accountHost CONSTANT)

public:
    struct Collaborators
    {
        SettingsModel &settings;
        L10n &l10n;
        const DeploymentSettings &deployment;
        const Clock &clock;
        // May be null: Paste then finds nothing.
        const Clipboard *clipboard;
        // May be null: every launch then tells that it could not open.
        UrlLauncher *urlLauncher;
    };

    explicit SettingsActions(const Collaborators &collaborators, QObject *parent = nullptr);

    QString defaultHost() const;
    QString accountHost() const;

    // Host, port and model name of the chat server; blank or unusable input
    // takes the default, then every setting is written without waiting.
    Q_INVOKABLE void saveConnectionSettings(const QString &host, const QString &portText, const QString &model);
    // The same for the upload server, followed by a two-second notice that
    // tells whether upload is now configured.
    Q_INVOKABLE void saveRagSettings(bool enabled, const QString &host, const QString &portText, const QString &model);
    // The token (absent when blank after trimming) and the language.
    Q_INVOKABLE void saveProfile(const QString &tokenText, const QString &language);
    // The streaming action of the bar: flips the mode, saves, tells the user.
    void toggleStreaming();

    // The token the profile dialog starts from; empty when there is none.
    Q_INVOKABLE QString currentToken() const;
    // The clipboard's text trimmed, or empty when it holds nothing but white
    // space (Paste then does nothing).
    Q_INVOKABLE QString clipboardToken() const;

    // What the profile dialog shows for the token field's text: the six
    // claims (absent ones undefined), "expiration" as local time, "hasExpiry",
    // "expired", "notice" (a text key or empty) and "linkLabel" (a text key).
    Q_INVOKABLE QVariantMap decodeToken(const QString &fieldText) const;

    Q_INVOKABLE void _launchAccountPage();
    Q_INVOKABLE void _launchVelmok();

    // A port as typed: trimmed, an optional sign and decimal digits, 1 to
    // 65535; anything else gives `fallback`.
    static int parsePort(const QString &text, int fallback);
    // "yyyy-MM-dd HH:mm:ss" in the computer's time zone.
    static QString formatExpiry(qint64 msSinceEpoch);

signals:
    // A short notice at the bottom of the window; durationMs 0 means the
    // default duration.
    void snackRequested(const QString &text, int durationMs, bool error);

private:
    void launch(const QUrl &url);

    SettingsModel &_settings;
    L10n &_l10n;
    DeploymentSettings _deployment;
    const Clock &_clock;
    const Clipboard *_clipboard;
    UrlLauncher *_urlLauncher;
};
