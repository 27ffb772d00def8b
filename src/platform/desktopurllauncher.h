#pragma once

#include "urllauncher.h"

#include <QObject>

// Opens addresses with the desktop's handlers (the default browser for web
// addresses). A desktop program has no browser view of its own, so the two
// in-app modes answer false and the caller moves on.
class DesktopUrlLauncher final : public QObject, public UrlLauncher
{
    Q_OBJECT
public:
    explicit DesktopUrlLauncher(QObject *parent = nullptr);

    bool canOpen(const QUrl &url) const override;
    // Answers on the next turn of the event loop, like every platform call.
    void open(const QUrl &url, Mode mode, Callback done) override;
};
