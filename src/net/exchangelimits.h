#pragma once

// Time limits of the exchanges with the servers. Tests hand in shorter ones;
// the program uses these.
struct ExchangeLimits
{
    int responseHeadMs = 60 * 1000;   // request sent until status and headers arrive
    int eventStreamMs = 300 * 1000;   // the whole event stream, from the head on
    int wholeBodyMs = 300 * 1000;     // all bytes of a whole JSON body
    int imageDownloadMs = 30 * 1000;  // saving a web picture
};
