/*
 * Hands an address to the desktop and reports the outcome through a zero-delay timer, so the
 * callback does not run inside open().
 */
#include "desktopurllauncher.h"

#include <QDesktopServices>
#include <QTimer>

DesktopUrlLauncher::DesktopUrlLauncher(QObject *parent)
    : QObject(parent)
{
}

bool DesktopUrlLauncher::canOpen(const QUrl &url) const
{
    return url.isValid() && !url.scheme().isEmpty();
}

void DesktopUrlLauncher::open(const QUrl &url, Mode mode, Callback done)
{
    Result result;
    switch (mode) {
    case Mode::ExternalApplication:
    case Mode::PlatformDefault: result.ok = canOpen(url) && QDesktopServices::openUrl(url); break;
    case Mode::InAppBrowserView:
    case Mode::InAppWebView: result.ok = false; break;
    }
    // The timer is tied to this object: if the launcher is destroyed first, `done` is not called.
    QTimer::singleShot(0, this, [done = std::move(done), result] { done(result); });
}
