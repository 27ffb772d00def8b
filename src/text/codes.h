#pragma once

#include <optional>

#include <QByteArrayView>
#include <QString>

// The value of a hexadecimal digit (either case), or -1.
int hexValue(char16_t c);

// The six bits a base64 character stands for, in either alphabet of RFC 4648
// (the URL-safe "-" and "_" read as "+" and "/"), or -1.
int base64Value(char16_t c);

// Decodes `bytes` as UTF-8 and fails on anything malformed: invalid or
// overlong sequences, encoded surrogates, code points above U+10FFFF and a
// sequence cut off at the end. A leading byte order mark is kept as U+FEFF, so
// the text is exactly what the bytes say.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

// Appends `text` to `out` in UTF-8. A surrogate half without its partner
// becomes U+FFFD, as it does in the stored history.
void appendUtf8(QByteArray &out, QStringView text);

// Decodes UTF-8 that is known to be well formed (what appendUtf8 wrote, or
// what the JSON reader checked). Unlike QString::fromUtf8 it keeps a leading
// U+FEFF, so that a text that begins with one reads back unchanged.
QString decodeUtf8(QByteArrayView bytes);

// `text` as PCRE2 will match it. PCRE2 refuses a subject with an unpaired
// surrogate (Qt then reports no match), and a streaming reply cut between
// the halves of a pair ends in one. The program's patterns treat a lone
// surrogate like any character outside their classes, so U+FFFD stands in
// for it without moving any offset; slices are always taken from the
// original text.
QString matchableSubject(const QString &text);
