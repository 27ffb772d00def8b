// libFuzzer target for the token decoder: any text, taken as a token or put
// in a token's payload part, decodes without a crash, and an expiry always
// lies within the allowed range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "app/jwtpayload.h"
#include "fuzzsupport.h"

namespace {

void checkPayload(const JwtPayload &payload)
{
    if (payload.expiresAt()) {
        check(payload.expiresAt()->isValid());
        const qint64 ms = payload.expiresAt()->toMSecsSinceEpoch();
        check(ms >= -JwtPayload::kMaxAbsMs && ms <= JwtPayload::kMaxAbsMs);
    }
    check(payload.isEmpty()
          == !(payload.sub() || payload.username() || payload.email() || payload.companyName() || payload.company()
               || payload.expiresAt()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    silenceLog();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // As pasted.
    checkPayload(JwtPayload::fromJwt(QString::fromUtf8(bytes)));
    // As the JSON of a payload, encoded the way tokens carry it.
    const QString token =
        QStringLiteral("eyJhbGciOiJub25lIn0.")
        + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        + QStringLiteral(".c2ln");
    checkPayload(JwtPayload::fromJwt(token));
    return 0;
}
