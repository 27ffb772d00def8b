#pragma once

#include <QString>

// The system clipboard, plain text in and out.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
    // The platform's primary selection (pasted with the middle button on
    // X11); nothing where the platform has none.
    virtual void setSelectionText(const QString &text) = 0;
};

class SystemClipboard final : public Clipboard
{
public:
    QString text() const override;
    void setText(const QString &text) override;
    void setSelectionText(const QString &text) override;
};
