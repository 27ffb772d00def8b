#include "jwtpayload.h"

#include <charconv>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include "platform/debuglog.h"
#include "text/codes.h"

namespace {

using Json = nlohmann::ordered_json;

// Claims deeper than this are refused: writing a claim back as text recurses
// once per level, and no real token nests anywhere near this far.
constexpr int kMaxDepth = 1000;

struct DecodeError
{
    QString description;
};

// base64url, also accepting the standard alphabet and missing padding (at
// most two "=" at the end).
QByteArray decodeBase64(const QString &text)
{
    qsizetype end = text.size();
    int padding = 0;
    while (end > 0 && text.at(end - 1) == u'=' && padding < 2) {
        --end;
        ++padding;
    }
    if (end % 4 == 1)
        throw DecodeError{QStringLiteral("payload has an impossible base64 length")};
    QByteArray out;
    out.reserve(end * 3 / 4 + 1);
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const int v = base64Value(text.at(i).unicode());
        if (v < 0)
            throw DecodeError{QStringLiteral("payload holds a character outside base64 at position ")
                              + QString::number(i)};
        buffer = (buffer << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Milliseconds from the exact decimal text of a JSON number of seconds, cut
// towards zero; nothing when beyond the allowed range. Working on the text
// rather than a double keeps fractions such as 1.001 exact.
std::optional<qint64> msFromNumberText(std::string_view s)
{
    size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative)
        ++i;
    std::string digits;
    size_t fraction = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        digits.push_back(s[i]);
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fraction)
            digits.push_back(s[i]);
    }
    qint64 exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            expNegative = s[i++] == '-';
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            // Saturates: any exponent this large is out of range either way.
            if (exponent < 1'000'000)
                exponent = exponent * 10 + (s[i] - '0');
        }
        if (expNegative)
            exponent = -exponent;
    }
    const size_t firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos)
        return 0;
    digits.erase(0, firstNonZero);
    const qint64 shift = exponent - qint64(fraction) + 3; // seconds to milliseconds
    if (shift < 0) {
        if (qint64(digits.size()) <= -shift)
            return 0;
        digits.resize(size_t(qint64(digits.size()) + shift));
    } else {
        if (qint64(digits.size()) + shift > 16)
            return std::nullopt;
        digits.append(size_t(shift), '0');
    }
    if (digits.size() > 16)
        return std::nullopt;
    const qint64 magnitude = std::stoll(digits);
    if (magnitude > JwtPayload::kMaxAbsMs)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// A first pass over the JSON that checks it, bounds its depth and keeps the
// exact text of a top-level "exp" number (the DOM keeps only a double).
class ClaimScanner final : public nlohmann::json_sax<Json>
{
public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
    bool number_float(number_float_t, const string_t &text) override { return scalar(text); }
    bool string(string_t &) override { return scalar(); }
    bool binary(binary_t &) override { return scalar(); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t &name) override
    {
        if (depth == 1)
            atExp = name == "exp";
        return true;
    }
    bool end_object() override
    {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override
    {
        --depth;
        return true;
    }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &error) override
    {
        errorAt = position;
        // 406: a number too large for a double.
        if (error.id == 406)
            overflowAt = position;
        return false;
    }

    std::optional<std::string> expText;
    std::optional<std::size_t> errorAt;
    std::optional<std::size_t> overflowAt;
    bool tooDeep = false;

private:
    // A value at the top level of the object: the last "exp" wins, as in the
    // parsed object.
    bool scalar(std::optional<std::string> number = std::nullopt)
    {
        if (depth == 1 && atExp)
            expText = std::move(number);
        return true;
    }
    bool open()
    {
        scalar();
        if (++depth > kMaxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    int depth = 0;
    bool atExp = false;
};

// Whether `number` is a JSON number, written as the grammar allows, that is
// too large for a double: the JSON reader refuses such a number, while one
// too small simply reads as 0.
bool overflowsDouble(std::string_view number)
{
    const auto isDigit = [&](size_t at) { return at < number.size() && number[at] >= '0' && number[at] <= '9'; };
    size_t i = number.starts_with('-') ? 1 : 0;
    if (!isDigit(i) || (number[i] == '0' && isDigit(i + 1)))
        return false;
    // The place of the first significant digit (units = 0, tenths = -1 ...).
    std::optional<qint64> place;
    qint64 integerDigits = 0;
    for (; isDigit(i); ++i) {
        ++integerDigits;
        if (!place && number[i] != '0')
            place = -integerDigits;
    }
    if (place)
        *place += integerDigits;
    if (i < number.size() && number[i] == '.') {
        if (!isDigit(++i))
            return false;
        for (qint64 tenths = -1; isDigit(i); ++i, --tenths) {
            if (!place && number[i] != '0')
                place = tenths;
        }
    }
    qint64 exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '+' || number[i] == '-'))
            ++i;
        if (!isDigit(i))
            return false;
        for (; isDigit(i); ++i) {
            // Saturates: any exponent this large is out of range either way.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (number[i] - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    if (i != number.size() || !place)
        return false;
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // Out of range either way: too large when the first significant digit
    // stands at or above the units place once the exponent is applied.
    return result.ec == std::errc::result_out_of_range && *place + exponent >= 0;
}

// The JSON text with every number that overflows a double put out of the
// way, each keeping its length so that error positions stay: an overflowing
// claim is ignored (it reads as null), while an overflowing top-level "exp"
// becomes a finite number that the expiry's range check refuses.
std::string withoutOverflows(const std::string &json)
{
    std::string out = json;
    int depth = 0;
    std::string lastString;
    bool atExp = false;
    for (size_t i = 0; i < out.size();) {
        const char c = out[i];
        if (c == '"') {
            const size_t begin = i++;
            for (; i < out.size() && out[i] != '"'; ++i) {
                if (out[i] == '\\')
                    ++i;
            }
            ++i;
            if (depth == 1) {
                const auto quoted = out.cbegin() + qsizetype(begin);
                const Json key = Json::parse(quoted, out.cbegin() + qsizetype(std::min(i, out.size())), nullptr, false);
                lastString = key.is_string() ? key.get<std::string>() : std::string();
            }
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t begin = i;
            while (i < out.size()
                   && (out[i] == '-' || out[i] == '+' || out[i] == '.' || out[i] == 'e' || out[i] == 'E'
                       || (out[i] >= '0' && out[i] <= '9')))
                ++i;
            if (overflowsDouble(std::string_view(out).substr(begin, i - begin))) {
                const bool exp = depth == 1 && atExp;
                std::string stand = exp ? (c == '-' ? "-1e308" : "1e308") : "null";
                stand.resize(i - begin, ' ');
                out.replace(begin, i - begin, stand);
            }
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        else if (c == ':' && depth == 1)
            atExp = lastString == "exp";
        else if (c == ',' && depth == 1)
            atExp = false;
        ++i;
    }
    return out;
}

std::optional<QString> claimText(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // Numbers and booleans in their usual form; arrays and objects as compact
    // JSON. Invalid UTF-8 cannot reach here: the parser refused it.
    return QString::fromStdString(it->dump());
}

std::optional<QString> firstOf(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a ? a : b;
}

JwtPayload decodePayload(const QString &part)
{
    const QByteArray bytes = decodeBase64(part);

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    Q_UNUSED(text)
    if (utf8.hasError())
        throw DecodeError{QStringLiteral("payload is not valid UTF-8")};

    // The JSON reader takes a NUL byte for the end of the text; anywhere in
    // JSON it is an error.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        throw DecodeError{QStringLiteral("payload is not valid JSON (at byte %1)").arg(nul)};

    std::string json = bytes.toStdString();
    ClaimScanner scanner;
    bool parsed = Json::sax_parse(json, &scanner);
    if (!parsed && scanner.overflowAt) {
        json = withoutOverflows(json);
        scanner = ClaimScanner();
        parsed = Json::sax_parse(json, &scanner);
    }
    if (!parsed) {
        if (scanner.tooDeep)
            throw DecodeError{QStringLiteral("payload nests deeper than %1 levels").arg(kMaxDepth)};
        // The parser's own message quotes the text it stopped at, which is
        // part of the token: only the position is reported.
        throw DecodeError{QStringLiteral("payload is not valid JSON (at byte %1)").arg(scanner.errorAt.value_or(0))};
    }
    const Json object = Json::parse(json, nullptr, false);
    if (object.is_discarded())
        throw DecodeError{QStringLiteral("payload is not valid JSON")};
    if (!object.is_object())
        throw DecodeError{QStringLiteral("payload is not a JSON object")};

    std::optional<QDateTime> expiresAt;
    if (scanner.expText) {
        const std::optional<qint64> ms = msFromNumberText(*scanner.expText);
        if (!ms)
            throw DecodeError{QStringLiteral("exp lies outside the representable range")};
        expiresAt = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    }

    const std::optional<QString> sub = claimText(object, "sub");
    const std::optional<QString> companyName = claimText(object, "company_name");
    const std::optional<QString> company = claimText(object, "company");
    return JwtPayload(sub, firstOf(claimText(object, "username"), sub), claimText(object, "email"),
                      firstOf(companyName, company), firstOf(company, companyName), expiresAt);
}

} // namespace

JwtPayload::JwtPayload(std::optional<QString> sub, std::optional<QString> username, std::optional<QString> email,
                       std::optional<QString> companyName, std::optional<QString> company,
                       std::optional<QDateTime> expiresAt)
    : _sub(std::move(sub))
    , _username(std::move(username))
    , _email(std::move(email))
    , _companyName(std::move(companyName))
    , _company(std::move(company))
    , _expiresAt(std::move(expiresAt))
{
}

bool JwtPayload::isExpired(qint64 nowMs) const
{
    return _expiresAt && _expiresAt->toMSecsSinceEpoch() < nowMs;
}

bool JwtPayload::isEmpty() const
{
    return !_sub && !_username && !_email && !_companyName && !_company && !_expiresAt;
}

JwtPayload JwtPayload::fromJwt(const QString &token)
{
    // Counting first avoids copying a long text into pieces that are not used.
    if (token.count(u'.') != 2)
        return {};
    const qsizetype first = token.indexOf(u'.');
    const qsizetype second = token.indexOf(u'.', first + 1);
    try {
        return decodePayload(token.mid(first + 1, second - first - 1));
    } catch (const DecodeError &error) {
        DebugLog::line(QStringLiteral("Error parsing JWT: ") + error.description);
    } catch (const std::exception &) {
        DebugLog::line(QStringLiteral("Error parsing JWT: unexpected failure while decoding"));
    }
    return {};
}
