#include "app/ConsoleMemo.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

TConsoleMemo::TConsoleMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);  // Tab moves the focus and is not sent
    setUndoRedoEnabled(false);  // the console can grow to 500 lines between clears
}

void TConsoleMemo::AppendLine(const QString& line) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QString text = line;
    text.append(QLatin1Char('\n'));
    // Text typed by the user may have left the last line unterminated.
    if (!document()->lastBlock().text().isEmpty()) text.prepend(QLatin1Char('\n'));
    cursor.insertText(text);
    setTextCursor(cursor);  // follow the newest line, as a terminal does
}

int TConsoleMemo::LineCount() const {
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    int rows = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (layout) layout->ensureBlockLayout(block);
        rows += std::max(1, block.lineCount());
    }
    if (document()->lastBlock().text().isEmpty()) --rows;
    return rows;
}

void TConsoleMemo::SendBytes(const QByteArray& bytes) {
    if (!OnKeyPress) return;
    for (char byte : bytes) {
        char key = byte;
        OnKeyPress(key);
    }
}

void TConsoleMemo::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    QByteArray bytes;
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Ctrl with a letter is its control code, even where the memo has a
        // shortcut for it; the shortcut still does its work below.
        bytes.append(static_cast<char>(key - Qt::Key_A + 1));
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        bytes.append('\r');
    } else if (key == Qt::Key_Backspace) {
        bytes.append('\b');
    } else if (key == Qt::Key_Escape) {
        bytes.append('\x1b');
    } else if (!ctrl) {
        const QString text = event->text();
        if (!text.isEmpty() && (text.size() > 1 || text.at(0) >= QLatin1Char(' ')) && text != QStringLiteral("\x7f"))
            bytes = text.toUtf8();
    }
    SendBytes(bytes);
    QPlainTextEdit::keyPressEvent(event);
}

void TConsoleMemo::inputMethodEvent(QInputMethodEvent* event) {
    SendBytes(event->commitString().toUtf8());
    QPlainTextEdit::inputMethodEvent(event);
}
