#include "l10n.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSValueIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJSEngine>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QVariantMap>

namespace {

// Each language's column is parsed the first time it is needed, so start-up
// only pays for English and the language in use.
struct Column
{
    QStringList order;
    QHash<QString, QString> texts;
};

Column loadColumn(const QString &code)
{
    Column column;
    QFile file(QStringLiteral(":/velmok/lang/%1.json").arg(code));
    if (!file.open(QIODevice::ReadOnly))
        return column;
    // Malformed JSON gives an empty object and so an empty column; a value that is not a string
    // becomes an empty text.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // QJsonObject sorts its keys; the table order is the order in the file,
    // which only matters for English (keys()).
    for (auto it = object.begin(); it != object.end(); ++it)
        column.texts.insert(it.key(), it.value().toString());
    return column;
}

// The reference points into the cache, so it holds only until a call adds another language, which
// may move the entries. A code without a file is cached as an empty column and not tried again.
const Column &columnFor(const QString &code)
{
    static QHash<QString, Column> cache;
    auto it = cache.find(code);
    if (it == cache.end())
        it = cache.insert(code, loadColumn(code));
    return it.value();
}

QStringList englishKeyOrder()
{
    QFile file(QStringLiteral(":/velmok/lang/en.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file lists one `"key": "text"` pair per line; read the keys in order.
    QStringList keys;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith('"'))
            continue;
        // In `"new_chat": "New chat",` the closing quote is at 9, so the key is the 8 characters
        // from 1. An empty key (1) or a missing quote (-1) is skipped.
        const qsizetype end = trimmed.indexOf('"', 1);
        if (end > 1)
            keys.append(QString::fromUtf8(trimmed.mid(1, end - 1)));
    }
    return keys;
}

} // namespace

L10n::L10n(QObject *parent)
    : QObject(parent)
    , _texts(new L10nTexts(this, this))
{
}

L10n::~L10n() = default;

void L10n::setCurrent(const QString &code)
{
    if (code == _current)
        return;
    _current = code;
    // `_current` is already the new code here, so a binding that looks its text up again at once
    // gets the new language.
    emit _texts->changed();
    loadToolkitCatalogue();
    emit currentChanged();
}

void L10n::useToolkitCatalogues(const QString &folder)
{
    _toolkitFolder = folder;
    loadToolkitCatalogue();
}

void L10n::loadToolkitCatalogue()
{
    if (_toolkitFolder.isEmpty())
        return;
    // The same translator object is loaded again for each language, so it is taken out first; if
    // the load below fails, none stays installed and Qt's texts fall back to their English source.
    if (_toolkitInstalled) {
        QCoreApplication::removeTranslator(&_toolkit);
        _toolkitInstalled = false;
    }
    if (_current == QLatin1String("en"))
        return;
    // Qt names its catalogues by locale; ours are plain language codes.
    static const QHash<QString, QString> qtNames{{QStringLiteral("pt"), QStringLiteral("pt_BR")},
                                                 {QStringLiteral("zh"), QStringLiteral("zh_CN")}};
    // "pt" gives qtbase_pt_BR, while "de", not in the map, gives qtbase_de.
    const QString name = QStringLiteral("qtbase_") + qtNames.value(_current, _current);
    if (_toolkit.load(name, _toolkitFolder))
        _toolkitInstalled = QCoreApplication::installTranslator(&_toolkit);
}

QString L10n::withoutMnemonic(QString text)
{
    // "复制(&C)": the mnemonic stands apart in brackets.
    static const QRegularExpression bracketed(QStringLiteral("\\s*\\(&[^)]\\)"));
    text.remove(bracketed);
    QString plain;
    plain.reserve(text.size());
    // A single & is dropped and a double one kept once: "Save && &Quit" becomes "Save & Quit".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            // "&&" is a literal ampersand.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                plain += text.at(++i);
            continue;
        }
        plain += text.at(i);
    }
    return plain;
}

QString L10n::toolkitText(const QString &context, const QString &source) const
{
    const QByteArray contextBytes = context.toUtf8();
    const QByteArray sourceBytes = source.toUtf8();
    QString text = QCoreApplication::translate(contextBytes.constData(), sourceBytes.constData());
    // translate() returns the source itself when no installed catalogue has the text. The keys
    // below keep the & of the source, so callers must pass it exactly as Qt writes it.
    if (text == source && _current != QLatin1String("en")) {
        // Qt ships no catalogue for these languages.
        static const QHash<QString, QString> own{
            {QStringLiteral("th:&Copy"), QStringLiteral("คัดลอก")},
            {QStringLiteral("th:Select All"), QStringLiteral("เลือกทั้งหมด")},
            {QStringLiteral("vi:&Copy"), QStringLiteral("Sao chép")},
            {QStringLiteral("vi:Select All"), QStringLiteral("Chọn tất cả")},
        };
        text = own.value(_current + QLatin1Char(':') + source, text);
    }
    return withoutMnemonic(text);
}

QString L10n::tr(const QString &key) const
{
    const Column &mine = columnFor(_current);
    auto it = mine.texts.constFind(key);
    // A key that is present with an empty text counts as found and does not fall back to English.
    if (it != mine.texts.constEnd())
        return it.value();
    // This call may add English to the cache and move the entries, so `mine` must not be used
    // after it.
    const Column &english = columnFor(QStringLiteral("en"));
    it = english.texts.constFind(key);
    if (it != english.texts.constEnd())
        return it.value();
    return key;
}

QString L10n::fillValues(QString text, const Values &values)
{
    // Later entries also see the values put in before them: with a = "{b}" and then b = "x", "{a}"
    // ends as "x". A placeholder without an entry stays as it is.
    for (const auto &[name, value] : values)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}

QString L10n::trP(const QString &key, const Values &values) const
{
    return fillValues(tr(key), values);
}

QString L10n::fill(const QString &text, const QJSValue &values) const
{
    Values list;
    QJSValueIterator it(values);
    while (it.hasNext()) {
        it.next();
        list.append({it.name(), it.value().toString()});
    }
    return fillValues(text, list);
}

QString L10n::trPIsolated(const QString &key, const Values &values) const
{
    Values isolated;
    isolated.reserve(values.size());
    for (const auto &[name, value] : values)
        isolated.append({name, isolate(value)});
    return fillValues(tr(key), isolated);
}

QString L10n::fillIsolated(const QString &text, const QJSValue &values) const
{
    Values list;
    QJSValueIterator it(values);
    while (it.hasNext()) {
        it.next();
        list.append({it.name(), isolate(it.value().toString())});
    }
    return fillValues(text, list);
}

QString L10n::isolate(const QString &value)
{
    // U+2068 FIRST STRONG ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE
    return QChar(0x2068) + value + QChar(0x2069);
}

bool L10n::isSupported(const QString &code)
{
    // The match is exact: "pt" is supported, "pt_BR" and "PT" are not.
    for (const Language &language : languages()) {
        if (language.code == code)
            return true;
    }
    return false;
}

const QList<L10n::Language> &L10n::languages()
{
    static const QList<Language> list = {
        {QStringLiteral("en"), QStringLiteral("English")},   {QStringLiteral("zh"), QStringLiteral("中文")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},    {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("fr"), QStringLiteral("Français")},  {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("pt"), QStringLiteral("Português")}, {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},  {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("ar"), QStringLiteral("العربية")},   {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
        {QStringLiteral("th"), QStringLiteral("ไทย")},
    };
    return list;
}

QStringList L10n::keys()
{
    // Read once per run; if the file cannot be opened on the first call, the list stays empty.
    static const QStringList order = englishKeyOrder();
    return order;
}

QHash<QString, QString> L10n::column(const QString &code)
{
    return columnFor(code).texts;
}

QVariantList L10n::languagesForQml() const
{
    QVariantList list;
    for (const Language &language : languages())
        list.append(QVariantMap{{QStringLiteral("code"), language.code}, {QStringLiteral("name"), language.name}});
    return list;
}

namespace {
// Only borrowed: nothing here deletes it.
L10n *g_l10nInstance = nullptr;
} // namespace

void L10n::setInstance(L10n *instance)
{
    g_l10nInstance = instance;
}

L10n *L10n::create(QQmlEngine *, QJSEngine *)
{
    // QML would otherwise take ownership of the object it gets from create() and delete it with
    // the engine. setInstance() must have run before QML first uses the singleton.
    QJSEngine::setObjectOwnership(g_l10nInstance, QJSEngine::CppOwnership);
    return g_l10nInstance;
}
