#include "selectablepiece.h"

#include <algorithm>

#include <QQuickTextDocument>
#include <QScopedValueRollback>
#include <QTextDocument>

#include "render/messageselection.h"

SelectablePiece::SelectablePiece(QObject *parent)
    : QObject(parent)
{
}

SelectablePiece::~SelectablePiece()
{
    if (_selection)
        _selection->detach(this);
}

void SelectablePiece::setSelection(MessageSelection *selection)
{
    if (selection == _selection)
        return;
    if (_selection)
        _selection->detach(this);
    _selection = selection;
    emit selectionChanged();
    follow();
}

void SelectablePiece::setEdit(QQuickItem *edit)
{
    if (edit == _edit)
        return;
    _edit = edit;
    emit editChanged();
    follow();
}

void SelectablePiece::setMessage(int message)
{
    if (message == _message)
        return;
    _message = message;
    emit messageChanged();
    follow();
}

void SelectablePiece::setPiece(int piece)
{
    if (piece == _piece)
        return;
    _piece = piece;
    emit pieceChanged();
    follow();
}

void SelectablePiece::forgetSelection(MessageSelection *selection)
{
    if (selection != _selection)
        return;
    disconnect(_selectionConnection);
    _selection = nullptr;
}

QTextDocument *SelectablePiece::document() const
{
    if (!_edit)
        return nullptr;
    auto *quick = _edit->property("textDocument").value<QQuickTextDocument *>();
    return quick ? quick->textDocument() : nullptr;
}

void SelectablePiece::follow()
{
    disconnect(_selectionConnection);
    disconnect(_documentConnection);
    if (_selection) {
        if (_edit && _message >= 0 && _piece >= 0)
            _selection->attach(this);
        else
            _selection->detach(this);
        _selectionConnection = connect(_selection, &MessageSelection::changed, this, &SelectablePiece::apply);
    }
    // New text may have replaced the selected part (a growing reply is
    // written again from its first changed character): draw it again.
    if (QTextDocument *doc = document()) {
        _documentConnection = connect(doc, &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
            if (removed != 0 || added != 0)
                apply();
        });
    }
    apply();
}

bool SelectablePiece::shown() const
{
    return _edit && _selection && _message >= 0 && _piece >= 0 && _edit->isVisible() && _edit->window();
}

QRectF SelectablePiece::sceneRect() const
{
    if (!_edit)
        return {};
    return _edit->mapRectToScene(QRectF(0, 0, _edit->width(), _edit->height()));
}

int SelectablePiece::length() const
{
    const QTextDocument *doc = document();
    return doc ? std::max(0, doc->characterCount() - 1) : 0;
}

int SelectablePiece::positionAt(QPointF scenePos) const
{
    if (!_edit)
        return 0;
    const QPointF p = _edit->mapFromScene(scenePos);
    if (p.y() < 0)
        return 0;
    if (p.y() >= _edit->height())
        return length();
    int position = 0;
    QMetaObject::invokeMethod(_edit, "positionAt", Q_RETURN_ARG(int, position),
                              Q_ARG(qreal, std::clamp(p.x(), 0.0, std::max(0.0, _edit->width()))), Q_ARG(qreal, p.y()));
    return std::clamp(position, 0, length());
}

void SelectablePiece::apply()
{
    // Selecting ends an edit block of the document, which reports a change.
    if (!_edit || _applying)
        return;
    const QScopedValueRollback applying(_applying, true);
    int begin = 0;
    int end = 0;
    if (_selection) {
        if (const auto range = _selection->rangeIn(_message, _piece)) {
            const int count = length();
            begin = std::min(range->first, count);
            end = std::min(range->second, count);
        }
    }
    const int shownBegin = _edit->property("selectionStart").toInt();
    const int shownEnd = _edit->property("selectionEnd").toInt();
    if (begin >= end) {
        if (shownBegin != shownEnd)
            QMetaObject::invokeMethod(_edit, "deselect");
    } else if (shownBegin != begin || shownEnd != end) {
        QMetaObject::invokeMethod(_edit, "select", Q_ARG(int, begin), Q_ARG(int, end));
    }
}
