# Writes L10nTexts (a header and a source) from the keys of the English table:
# one typed property per text, so views bind to `L10n.t.new_chat` and qmllint
# knows every name. Runs at configure time; a change to the table re-runs it.
# Files are rewritten only when their content changes, so a re-configure
# recompiles nothing.
function(velmok_generate_l10n_texts table out_dir)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
    file(READ ${table} json)
    string(JSON count LENGTH "${json}")
    math(EXPR last "${count} - 1")
    set(properties "")
    set(getters "")
    set(definitions "")
    foreach(i RANGE ${last})
        string(JSON key MEMBER "${json}" ${i})
        if(NOT key MATCHES "^[a-z][a-z0-9_]*$")
            message(FATAL_ERROR "${table}: the key \"${key}\" is no property name")
        endif()
        string(APPEND properties "    Q_PROPERTY(QString ${key} READ get_${key} NOTIFY changed)\n")
        string(APPEND getters "    QString get_${key}() const;\n")
        string(APPEND definitions
            "QString L10nTexts::get_${key}() const\n{\n    return _l10n->tr(QStringLiteral(\"${key}\"));\n}\n\n")
    endforeach()
    file(CONFIGURE OUTPUT ${out_dir}/localization/l10ntexts.h CONTENT [=[
// Generated from the English text table when the build is configured.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class L10n;

// Every text of the table in the current language, one property per key.
class L10nTexts : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
@properties@
public:
    explicit L10nTexts(const L10n *l10n, QObject *parent = nullptr);

@getters@
signals:
    void changed();

private:
    const L10n *_l10n;
};
]=] @ONLY)
    file(CONFIGURE OUTPUT ${out_dir}/localization/l10ntexts.cpp CONTENT [=[
// Generated from the English text table when the build is configured.
#include "localization/l10ntexts.h"

#include "localization/l10n.h"

L10nTexts::L10nTexts(const L10n *l10n, QObject *parent)
    : QObject(parent)
    , _l10n(l10n)
{
}

@definitions@]=] @ONLY)
endfunction()
