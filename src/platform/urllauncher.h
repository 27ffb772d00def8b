#pragma once

#include <functional>

#include <QString>
#include <QUrl>

// Opens web addresses outside the program.
class UrlLauncher
{
public:
    enum class Mode { ExternalApplication, PlatformDefault, InAppBrowserView, InAppWebView };

    // ok: whether it was opened; error: set when the attempt raised an error
    // (then ok is false), holding the error type name and description.
    struct Result
    {
        bool ok = false;
        bool raised = false;
        QString errorType;
        QString errorText;
    };
    using Callback = std::function<void(const Result &)>;

    virtual ~UrlLauncher() = default;

    virtual bool canOpen(const QUrl &url) const = 0;
    virtual void open(const QUrl &url, Mode mode, Callback done) = 0;
};
