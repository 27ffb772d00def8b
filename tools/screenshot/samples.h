#pragma once

#include <QImage>
#include <QString>

// The chats the screenshots show when no chats file is given: a chat with a
// paragraph, a math block, a code block, a link and a picture; chats with
// long titles for the chat list; a long chat to scroll in.
namespace Samples {

// The stored form of the sample chats (what the program keeps under
// "chat_sessions"), with the diagram embedded as a data URI.
QString chats();

// The picture in the sample chat: a labelled right triangle.
QImage diagram();

// Chat ids in the samples that the screens refer to.
inline const QString kChat = QStringLiteral("triangle");
inline const QString kLongChat = QStringLiteral("notes");
inline const QString kLongTitleChat = QStringLiteral("walk");
inline const QString kOtherChat = QStringLiteral("bread");

} // namespace Samples
