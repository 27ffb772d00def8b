#pragma once

#include <QString>
#include <QStringView>

// White space as the program understands it everywhere: what `\s` means in
// its patterns (the ECMAScript set: tab, line feed, vertical tab, form feed,
// carriage return, the space separators, U+2028, U+2029 and U+FEFF).
// QChar::isSpace is a different set (it counts U+0085 and misses U+FEFF), so
// QString::trimmed must not decide what counts as empty.
bool isWhiteSpace(char16_t unit);
// The same set as the members of a PCRE2 character class, for patterns that
// must mean it where ECMAScript would write `\s` (PCRE2's `\s` is smaller).
inline constexpr char kWhiteSpaceClassMembers[] =
    R"(\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})";

// `text` without leading and trailing white space.
QStringView trimmedView(QStringView text);
// `text` without trailing white space.
QStringView trimmedEndView(QStringView text);
// trimmedView as an owned string.
QString trimWhiteSpace(QStringView text);
// True when `text` holds nothing but white space.
inline bool isBlank(QStringView text)
{
    return trimmedView(text).isEmpty();
}
