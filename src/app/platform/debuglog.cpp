/*
 * Sends each debug line to the installed sink, or to Qt's debug output while none is installed.
 */
#include "debuglog.h"

#include <QDebug>

namespace {
PlatformDebugLog g_platformLog;
DebugLog *g_sink = nullptr;
} // namespace

void DebugLog::line(const QString &text)
{
    (g_sink ? g_sink : &g_platformLog)->write(text);
}

void DebugLog::install(DebugLog *sink)
{
    g_sink = sink;
}

void PlatformDebugLog::write(const QString &line)
{
    qDebug().noquote() << line;
}
