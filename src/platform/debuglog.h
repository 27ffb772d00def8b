#pragma once

#include <QString>

// The program's debug log: one plain line per event, no levels, no file.
// Static helpers (the message parser, the token decoder) have no owner to hand
// them a collaborator, so the log is reached through one process-wide sink that
// `main` installs and tests replace with a capturing one.
class DebugLog
{
public:
    virtual ~DebugLog() = default;
    virtual void write(const QString &line) = 0;

    // Writes one line to the installed sink (the platform's debug output when
    // none is installed).
    static void line(const QString &text);
    // Installs `sink` (not owned); nullptr restores the default output.
    static void install(DebugLog *sink);
};

// Writes to the platform's debug output (qDebug).
class PlatformDebugLog final : public DebugLog
{
public:
    void write(const QString &line) override;
};
