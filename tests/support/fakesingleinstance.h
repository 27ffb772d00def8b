#pragma once

#include "platform/singleinstance.h"

// A profile holder that answers as told: the claim it returns, and the
// hand-over's end when the test calls finishHandOver.
class FakeSingleInstance final : public SingleInstance
{
public:
    Claim claim() override
    {
        ++claims;
        return result;
    }
    void askRunningToRaise() override { ++asks; }
    void stopAnswering() override { ++stops; }

    void finishHandOver(bool answered) { emit handOverEnded(answered); }
    void runningProgramEnds() { emit claimedLater(); }
    void laterStartAsks() { emit raiseRequested(); }

    Claim result = Claim::First;
    int claims = 0;
    int asks = 0;
    int stops = 0;
};
