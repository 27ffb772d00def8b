#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

// Native file dialogs. Answers come back through callbacks; none means the
// user cancelled.
class FileDialogs
{
public:
    using PathCallback = std::function<void(const std::optional<QString> &path)>;

    virtual ~FileDialogs() = default;

    // One existing file, filtered to the given extensions (without dots).
    virtual void openFile(const QStringList &extensions, PathCallback done) = 0;
    // A path to save to, with a title, a proposed file name and the allowed
    // extensions.
    virtual void saveFile(const QString &title, const QString &suggestedName, const QStringList &extensions,
                          PathCallback done) = 0;
};
