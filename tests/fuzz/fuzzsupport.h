#pragma once

#include <cstdlib>

#include <QString>

#include "platform/debuglog.h"

// Shared by the fuzz targets: a broken fact is a finding, and the log lines
// of the malformed inputs that are the common case are noise.

inline void check(bool fact)
{
    if (!fact)
        std::abort();
}

class SilentLog final : public DebugLog
{
public:
    void write(const QString &) override {}
};

// Installs a silent log once per process.
inline void silenceLog()
{
    static SilentLog log;
    DebugLog::install(&log);
}
