/*
 * Classifies single UTF-16 units and cuts white space off both ends of a view. The views point
 * into the caller's buffer, which must outlive them; only trimWhiteSpace copies.
 */
#include "whitespace.h"

bool isWhiteSpace(char16_t unit)
{
    switch (unit) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF: return true;
    default: return unit >= 0x2000 && unit <= 0x200A;
    }
}

QStringView trimmedEndView(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && isWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.first(end);
}

QStringView trimmedView(QStringView text)
{
    // Blank text is already empty after this, so the loop stops at once.
    text = trimmedEndView(text);
    qsizetype begin = 0;
    while (begin < text.size() && isWhiteSpace(text[begin].unicode()))
        ++begin;
    return text.sliced(begin);
}

QString trimWhiteSpace(QStringView text)
{
    return trimmedView(text).toString();
}
