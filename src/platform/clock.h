#pragma once

#include <QtGlobal>

// Wall-clock time, milliseconds since the Unix epoch.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
};

class SystemClock final : public Clock
{
public:
    qint64 nowMs() const override;
};
