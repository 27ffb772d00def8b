#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

// The claims of an access token that the profile dialog shows. Decoding never
// checks the signature and never rejects a token: it only tells the user what
// the token says; the server alone decides whether it is accepted.
class JwtPayload
{
public:
    JwtPayload() = default;
    JwtPayload(std::optional<QString> sub, std::optional<QString> username, std::optional<QString> email,
               std::optional<QString> companyName, std::optional<QString> company, std::optional<QDateTime> expiresAt);

    const std::optional<QString> &sub() const { return _sub; }
    const std::optional<QString> &username() const { return _username; }
    const std::optional<QString> &email() const { return _email; }
    const std::optional<QString> &companyName() const { return _companyName; }
    const std::optional<QString> &company() const { return _company; }
    // UTC, whole milliseconds.
    const std::optional<QDateTime> &expiresAt() const { return _expiresAt; }

    // True only once the expiry lies strictly before `nowMs`: the exact
    // instant still counts as valid. Without an expiry never expired.
    bool isExpired(qint64 nowMs) const;
    // Every field absent.
    bool isEmpty() const;

    // Decodes the payload part of a "header.payload.signature" token. Never
    // throws: anything unreadable gives the empty payload, with one log line
    // that holds no piece of the token. A claim that is a number or a boolean
    // becomes its text form; an array or an object its compact JSON text.
    static JwtPayload fromJwt(const QString &token);

    // The furthest an expiry may lie from the epoch, either way.
    static constexpr qint64 kMaxAbsMs = 8'640'000'000'000'000LL;

    bool operator==(const JwtPayload &) const = default;

private:
    std::optional<QString> _sub;
    std::optional<QString> _username;
    std::optional<QString> _email;
    std::optional<QString> _companyName;
    std::optional<QString> _company;
    std::optional<QDateTime> _expiresAt;
};
