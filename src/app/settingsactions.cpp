#include "settingsactions.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

#include "app/jwtpayload.h"
#include "localization/l10n.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/urllauncher.h"
#include "store/settingsmodel.h"
#include "text/whitespace.h"

namespace {

constexpr int kRagNoticeMs = 2000;
constexpr int kStreamingNoticeMs = 1000;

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

SettingsActions::SettingsActions(const Collaborators &c, QObject *parent)
    : QObject(parent)
    , _settings(c.settings)
    , _l10n(c.l10n)
    , _deployment(c.deployment)
    , _clock(c.clock)
    , _clipboard(c.clipboard)
    , _urlLauncher(c.urlLauncher)
{
}

QString SettingsActions::defaultHost() const
{
    return _deployment.defaultHost;
}

QString SettingsActions::accountHost() const
{
    return QUrl(_deployment.accountPageUrl).host();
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
    Settings settings = _settings.values();
    settings.host = hostOr(host, defaultHost());
    settings.port = parsePort(portText, Settings::kDefaultPort);
    settings.modelName = modelOrDefault(model);
    _settings.set(settings);
    _settings.save();
}

void SettingsActions::saveRagSettings(bool enabled, const QString &host, const QString &portText, const QString &model)
{
    Settings settings = _settings.values();
    settings.ragEnabled = enabled;
    settings.ragHost = hostOr(host, defaultHost());
    settings.ragPort = parsePort(portText, Settings::kDefaultRagPort);
    settings.ragModelName = modelOrDefault(model);
    _settings.set(settings);
    _settings.save();

    const L10n &l10n = _l10n;
    const QString notice = _settings.isRagConfigured()
                               ? l10n.trPIsolated(QStringLiteral("rag_configured"),
                                                  {{QStringLiteral("h"), settings.ragHost},
                                                   {QStringLiteral("p"), QString::number(settings.ragPort)},
                                                   {QStringLiteral("m"), settings.ragModelName}})
                               : l10n.tr(QStringLiteral("rag_disabled"));
    emit snackRequested(notice, kRagNoticeMs, false);
}

void SettingsActions::saveProfile(const QString &tokenText, const QString &language)
{
    Settings settings = _settings.values();
    const QString token = trimWhiteSpace(tokenText);
    settings.accessToken = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    _settings.set(settings);
    _l10n.setCurrent(language);
    _settings.save();
}

void SettingsActions::toggleStreaming()
{
    const bool on = !_settings.streamingEnabled();
    _settings.setStreaming(on);
    emit snackRequested(_l10n.tr(on ? QStringLiteral("streaming_on") : QStringLiteral("streaming_off")),
                        kStreamingNoticeMs, false);
}

QString SettingsActions::currentToken() const
{
    return _settings.accessToken().value_or(QString());
}

QString SettingsActions::clipboardToken() const
{
    return _clipboard ? trimWhiteSpace(_clipboard->text()) : QString();
}

// Shows the instant in the computer's own time zone: 0 reads "1970-01-01 01:00:00" where local
// time was one hour ahead of UTC.
QString SettingsActions::formatExpiry(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QVariantMap SettingsActions::decodeToken(const QString &fieldText) const
{
    const JwtPayload payload = JwtPayload::fromJwt(trimWhiteSpace(fieldText));
    const bool hasExpiry = payload.expiresAt().has_value();
    const qint64 now = _clock.nowMs();
    const bool expired = payload.isExpired(now);
    // Nothing that says who the user is or how long the token lasts.
    const bool unreadable = !payload.sub() && !payload.username() && !payload.email() && !hasExpiry;

    QString notice;
    if (fieldText.isEmpty())
        notice = QStringLiteral("no_active_token");
    else if (unreadable)
        notice = QStringLiteral("token_undecodable");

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
    launch(QUrl(_deployment.accountPageUrl));
}

void SettingsActions::_launchVelmok()
{
    launch(QUrl(_deployment.homePageUrl));
}

void SettingsActions::launch(const QUrl &url)
{
    QPointer<SettingsActions> self(this);
    const QString notice = _l10n.trPIsolated(QStringLiteral("unable_open"), {{QStringLiteral("x"), url.host()}});
    UrlLauncher *launcher = _urlLauncher;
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
