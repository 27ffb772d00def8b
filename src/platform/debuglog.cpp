#include "debuglog.h"

#include <mutex>

#include <QDebug>

namespace {
PlatformDebugLog g_platformLog;
DebugLog *g_sink = nullptr;
// The store thread logs too; one line is written at a time.
std::mutex g_lineMutex;
} // namespace

void DebugLog::line(const QString &text)
{
    std::lock_guard lock(g_lineMutex);
    (g_sink ? g_sink : &g_platformLog)->write(text);
}

void DebugLog::install(DebugLog *sink)
{
    // Not while another thread writes a line to the sink going away.
    std::lock_guard lock(g_lineMutex);
    g_sink = sink;
}

void PlatformDebugLog::write(const QString &line)
{
    qDebug().noquote() << line;
}
