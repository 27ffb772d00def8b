#pragma once

#include <utility>

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QTranslator>

#include "localization/l10ntexts.h"

class QJSEngine;
class QQmlEngine;

// The program's current language and its text lookup. One instance lives for
// the whole run (made by main and shared with QML); every text the user sees
// comes from here, except the few fixed English ones.
class L10n : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(bool isRtl READ isRtl NOTIFY currentChanged)
    // Every key's text in the current language, as a map QML can bind to:
    // `L10n.t.new_chat` re-evaluates when the language changes.
    Q_PROPERTY(L10nTexts *t READ texts CONSTANT)
    Q_PROPERTY(QVariantList languages READ languagesForQml CONSTANT)

public:
    struct Language
    {
        QString code;
        QString name;
    };
    using Values = QList<std::pair<QString, QString>>;

    // No default constructor: QML must take the instance main made (create()).
    explicit L10n(QObject *parent);
    ~L10n() override;

    QString current() const { return _current; }
    // Notifies only when the value changes.
    void setCurrent(const QString &code);

    bool isRtl() const { return _current == QLatin1String("ar"); }

    // Text of `key` in the current language, else English, else the key.
    Q_INVOKABLE QString tr(const QString &key) const;
    // tr(key) with each `{name}` replaced, entry by entry in order.
    QString trP(const QString &key, const Values &values) const;
    // Fills placeholders of an already looked-up text from a JS object, in the
    // object's property order (QML side of trP).
    Q_INVOKABLE QString fill(const QString &text, const QJSValue &values) const;
    // Display forms of trP and fill: each value is wrapped in first-strong
    // isolates, so an English title keeps its own direction inside an Arabic
    // sentence (and the reverse). Only for texts shown in the window; stored
    // and logged texts keep the plain forms.
    QString trPIsolated(const QString &key, const Values &values) const;
    Q_INVOKABLE QString fillIsolated(const QString &text, const QJSValue &values) const;
    static QString isolate(const QString &value);

    // From now on, each language change also installs the toolkit's own
    // catalogue for it (qtbase_<code>.qm in `folder`), so the toolkit's texts
    // (the text menu's Copy, Select All) speak the same language.
    void useToolkitCatalogues(const QString &folder);
    // A toolkit text in the current language, without its keyboard mnemonic
    // ("&Copy" -> "Copy", "复制(&C)" -> "复制"). Languages Qt ships no
    // catalogue for get the program's own words for the text menu.
    Q_INVOKABLE QString toolkitText(const QString &context, const QString &source) const;
    static QString withoutMnemonic(QString text);

    static bool isSupported(const QString &code);
    static const QList<Language> &languages();
    // The keys of the table, in table order.
    static QStringList keys();
    // The raw table column of one language (empty when the code is unknown).
    static QHash<QString, QString> column(const QString &code);

    static QString fillValues(QString text, const Values &values);

    // QML gets the instance that main made; main keeps ownership.
    static void setInstance(L10n *instance);
    static L10n *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

signals:
    void currentChanged();

private:
    L10nTexts *texts() const { return _texts; }
    QVariantList languagesForQml() const;
    void loadToolkitCatalogue();

    QString _current = QStringLiteral("en");
    L10nTexts *_texts = nullptr;
    QString _toolkitFolder;
    QTranslator _toolkit;
    bool _toolkitInstalled = false;
};
