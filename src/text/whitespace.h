#pragma once

#include <QString>
#include <QStringView>

// White space as the program understands it everywhere: what `\s` means in
// its patterns (the ECMAScript set: tab, line feed, vertical tab, form feed,
// carriage return, the space separators, U+2028, U+2029 and U+FEFF).
// QChar::isSpace is a different set (it counts U+0085 and misses U+FEFF), so
// QString::trimmed must not decide what counts as empty.
bool isWhiteSpace(char16_t unit);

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
