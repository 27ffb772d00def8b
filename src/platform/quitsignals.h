#pragma once

class QCoreApplication;

// Ends the event loop of `app` on SIGTERM, SIGINT and SIGHUP, so that a
// session's logout or a terminal's Ctrl+C close the program the way closing
// its window does, instead of cutting it off mid-write.
bool quitOnTerminationSignals(QCoreApplication &app);
