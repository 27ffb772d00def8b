/*
 * Carries out what the settings, profile and token views ask for. The save methods copy the
 * current settings, change only their own fields, hand the copy to the state and then have it
 * saved, so fields of the other dialogs keep their values. Typed text is cleaned up here, and
 * unusable input falls back to a default instead of raising an error. Token decoding only reports
 * what a text contains and stores nothing, and messages for the user leave through snackRequested.
 */
#include "settingsactions.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

#include "app/chatscreenstate.h"
#include "app/jwtpayload.h"
#include "localization/l10n.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/urllauncher.h"
#include "text/whitespace.h"

namespace {

constexpr int kRagNoticeMs = 2000;

QString hostOr(const QString &typed, const QString &fallback)
{
    const QString trimmed = typed.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

QString modelOrDefault(const QString &typed)
{
    const QString trimmed = typed.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("default") : trimmed;
}

// An absent claim becomes an invalid QVariant, which QML sees as undefined, so it stays distinct
// from a claim that is an empty text.
QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

SettingsActions::SettingsActions(ChatScreenState &state)
    : QObject(&state)
    , _state(state)
{
}

QString SettingsActions::defaultHost() const
{
    return _state.deployment().defaultHost;
}

QString SettingsActions::accountHost() const
{
    return QUrl(_state.deployment().accountPageUrl).host();
}

// Accepts 1 to 65535 with an optional sign and surrounding spaces. " 8080 " gives 8080 and "+443"
// gives 443, while "80a", "-5", "0" and "70000" give the fallback.
int SettingsActions::parsePort(const QString &text, int fallback)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    if (i < trimmed.size() && (trimmed.at(i) == u'+' || trimmed.at(i) == u'-'))
        ++i;
    // Catches both an empty text and a lone sign.
    if (i == trimmed.size())
        return fallback;
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        if (trimmed.at(j) < u'0' || trimmed.at(j) > u'9')
            return fallback;
    }
    // Long runs of digits do not fit an int; they are out of range anyway.
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok || value < 1 || value > 65535)
        return fallback;
    return int(value);
}

void SettingsActions::saveConnectionSettings(const QString &host, const QString &portText, const QString &model)
{
    Settings settings = _state.settings();
    settings.host = hostOr(host, defaultHost());
    settings.port = parsePort(portText, Settings::kDefaultPort);
    settings.modelName = modelOrDefault(model);
    // The state takes the new values before it is told to save, as _saveSettings() gets no
    // settings passed to it.
    _state.setSettings(settings);
    _state._saveSettings();
}

void SettingsActions::saveRagSettings(bool enabled, const QString &host, const QString &portText, const QString &model)
{
    Settings settings = _state.settings();
    settings.ragEnabled = enabled;
    settings.ragHost = hostOr(host, defaultHost());
    settings.ragPort = parsePort(portText, Settings::kDefaultRagPort);
    settings.ragModelName = modelOrDefault(model);
    _state.setSettings(settings);
    _state._saveSettings();

    // Built after setSettings(), because _isRagConfigured() is asked of the state and has to judge
    // the new values. Enabling RAG therefore does not by itself decide which notice appears.
    const L10n &l10n = *_state.l10n();
    const QString notice =
        _state._isRagConfigured()
            ? l10n.trP(QStringLiteral("rag_configured"), {{QStringLiteral("h"), settings.ragHost},
                                                          {QStringLiteral("p"), QString::number(settings.ragPort)},
                                                          {QStringLiteral("m"), settings.ragModelName}})
            : l10n.tr(QStringLiteral("rag_disabled"));
    emit snackRequested(notice, kRagNoticeMs, false);
}

void SettingsActions::saveProfile(const QString &tokenText, const QString &language)
{
    Settings settings = _state.settings();
    const QString token = trimWhiteSpace(tokenText);
    // A blank field removes the stored token instead of keeping an empty one.
    settings.accessToken = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    _state.setSettings(settings);
    _state.l10n()->setCurrent(language);
    _state._saveSettings();
}

QString SettingsActions::currentToken() const
{
    return _state.accessToken().value_or(QString());
}

QString SettingsActions::clipboardToken() const
{
    const Clipboard *clipboard = _state.platform().clipboard;
    return clipboard ? trimWhiteSpace(clipboard->text()) : QString();
}

// Shows the instant in the computer's own time zone: 0 reads "1970-01-01 01:00:00" where local
// time was one hour ahead of UTC.
QString SettingsActions::formatExpiry(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Describes the text in the field, which need not be the saved token. fromJwt() returns an empty
// payload for anything it cannot read, so there is no error to handle here, only absent claims.
QVariantMap SettingsActions::decodeToken(const QString &fieldText) const
{
    const JwtPayload payload = JwtPayload::fromJwt(trimWhiteSpace(fieldText));
    const bool hasExpiry = payload.expiresAt().has_value();
    const qint64 now = _state.platform().clock->nowMs();
    const bool expired = payload.isExpired(now);
    // Nothing that says who the user is or how long the token lasts.
    const bool unreadable = !payload.sub() && !payload.username() && !payload.email() && !hasExpiry;

    QString notice;
    // Tests the untrimmed field, so one that holds only spaces gets "token_undecodable" rather
    // than "no_active_token".
    if (fieldText.isEmpty())
        notice = QStringLiteral("no_active_token");
    else if (unreadable)
        notice = QStringLiteral("token_undecodable");

    // A readable but expired token has an empty notice, yet still gets the "get_new_token" label.
    // At the exact expiry instant it does not count as expired.
    const bool needsNewToken = fieldText.isEmpty() || expired || unreadable;
    return {
        {QStringLiteral("sub"), optionalText(payload.sub())},
        {QStringLiteral("username"), optionalText(payload.username())},
        {QStringLiteral("email"), optionalText(payload.email())},
        {QStringLiteral("companyName"), optionalText(payload.companyName())},
        {QStringLiteral("company"), optionalText(payload.company())},
        {QStringLiteral("expiration"),
         hasExpiry ? QVariant(formatExpiry(payload.expiresAt()->toMSecsSinceEpoch())) : QVariant()},
        {QStringLiteral("hasExpiry"), hasExpiry},
        {QStringLiteral("expired"), expired},
        {QStringLiteral("notice"), notice},
        {QStringLiteral("linkLabel"), needsNewToken ? QStringLiteral("get_new_token") : QStringLiteral("no_token_get")},
    };
}

void SettingsActions::_launchAccountPage()
{
    launch(QUrl(_state.deployment().accountPageUrl));
}

void SettingsActions::_launchVelmok()
{
    launch(QUrl(_state.deployment().homePageUrl));
}

void SettingsActions::launch(const QUrl &url)
{
    // The launcher may report back after this object is gone, so the callback checks a guarded
    // pointer. The notice is built beforehand and copied in, which spares the callback any use of
    // _state.
    QPointer<SettingsActions> self(this);
    const QString notice = _state.l10n()->trP(QStringLiteral("unable_open"), {{QStringLiteral("x"), url.host()}});
    UrlLauncher *launcher = _state.platform().urlLauncher;
    // A missing launcher is treated like an address that cannot be opened, and nothing is started.
    if (!launcher || !launcher->canOpen(url)) {
        emit snackRequested(notice, 0, false);
        return;
    }
    // A browser that could not be started is reported like an address that
    // cannot be opened at all.
    launcher->open(url, UrlLauncher::Mode::ExternalApplication, [self, notice](const UrlLauncher::Result &result) {
        if (!result.ok && self)
            emit self->snackRequested(notice, 0, false);
    });
}
