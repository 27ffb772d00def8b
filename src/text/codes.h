#pragma once

#include <QString>

// The value of a hexadecimal digit (either case), or -1.
int hexValue(char16_t c);

// The six bits a base64 character stands for, in either alphabet of RFC 4648
// (the URL-safe "-" and "_" read as "+" and "/"), or -1.
int base64Value(char16_t c);

// `text` as PCRE2 will match it. PCRE2 refuses a subject with an unpaired
// surrogate (Qt then reports no match), and a streaming reply cut between
// the halves of a pair ends in one. The program's patterns treat a lone
// surrogate like any character outside their classes, so U+FFFD stands in
// for it without moving any offset; slices are always taken from the
// original text.
QString matchableSubject(const QString &text);
