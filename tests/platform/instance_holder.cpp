// Holds a profile the way the program does, until it is killed: prints
// "first", "running" or "unavailable" for its claim of the data folder given
// as the argument, then "raise" for each later start that asks for the window.
#include <cstdio>

#include <QCoreApplication>

#include "platform/localsingleinstance.h"

namespace {

void say(const char *word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    LocalSingleInstance instance(QString::fromLocal8Bit(argv[1]));
    QObject::connect(&instance, &SingleInstance::raiseRequested, &app, [] { say("raise"); });
    switch (instance.claim()) {
    case SingleInstance::Claim::First: say("first"); break;
    case SingleInstance::Claim::Running: say("running"); return 0;
    case SingleInstance::Claim::Unavailable: say("unavailable"); return 0;
    }
    return app.exec();
}
