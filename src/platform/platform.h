#pragma once

class Clipboard;
class Clock;
class FileDialogs;
class PreferenceStore;
class SecureStore;
class SystemInfo;
class UrlLauncher;

// The platform services the program uses, each behind its own interface so
// that tests can hand in fakes. None is owned here.
struct Platform
{
    PreferenceStore *preferences = nullptr;
    SecureStore *secure = nullptr;
    Clock *clock = nullptr;
    SystemInfo *system = nullptr;
    Clipboard *clipboard = nullptr;
    FileDialogs *fileDialogs = nullptr;
    UrlLauncher *urlLauncher = nullptr;
};
