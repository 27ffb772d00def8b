#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

// What the demo peer says. Each reply shows off one thing the client renders;
// the choice follows a keyword in the user's last message.
namespace DemoReplies {

enum class Kind { Code, Math, Image, Link, Overview };

// The first of "code", "math", "image", "link" (in that order) that starts a
// word of `userText`, ignoring case; Overview when none does.
Kind kindFor(const QString &userText);

// The reply text for `userText`. `imageUri` is the data URI of the logo.
QString replyFor(const QString &userText, const QString &imageUri);

// The logo as a small PNG, drawn when called.
QByteArray logoPng();

// `text` cut into pieces of a few characters, the way a model streams tokens:
// white space goes with the word after it, long words are cut (very long
// runs such as a data URI in longer pieces), and a surrogate pair is never
// split. The pieces joined give `text` back.
QStringList splitIntoPieces(const QString &text);

// Runs of white space separate words; a word needs a letter or a digit.
int countWords(QStringView text);

// The words of the printable ASCII runs (four bytes or longer) of a file
// that is not read as text.
int countWordsInPrintableRuns(const QByteArray &bytes);

// The first `maxChars` characters of `text` with white space runs shortened
// to one space, and "…" when something was cut.
QString excerpt(QStringView text, qsizetype maxChars);

} // namespace DemoReplies
