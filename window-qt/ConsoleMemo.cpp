#include "window-qt/ConsoleMemo.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QTextDocument>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>

TConsoleMemo::TConsoleMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);  // Tab moves the focus and is not sent
    setUndoRedoEnabled(false);  // the console can grow to 500 lines between clears
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int) { TextChanged(position); });
}

void TConsoleMemo::TextChanged(int position) {
    if (position < countedEnd_) ForgetCountedRows();
}

void TConsoleMemo::ForgetCountedRows() {
    countedBlocks_ = countedRows_ = countedEnd_ = 0;
}

void TConsoleMemo::resizeEvent(QResizeEvent* event) {
    ForgetCountedRows();
    QPlainTextEdit::resizeEvent(event);
}

void TConsoleMemo::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) ForgetCountedRows();
    QPlainTextEdit::changeEvent(event);
}

void TConsoleMemo::AppendLine(const QString& line) {
    if (pending_.isEmpty()) {
        // Text typed by the user may have left the last line unterminated.
        if (!document()->lastBlock().text().isEmpty()) pending_.append(QLatin1Char('\n'));
        WatchWindow();
        // However the caller goes on, the lines reach the document as soon
        // as the event loop runs (a window hidden or never repainted).
        QMetaObject::invokeMethod(this, &TConsoleMemo::Flush, Qt::QueuedConnection);
    }
    pending_.append(line);
    pending_.append(QLatin1Char('\n'));
}

void TConsoleMemo::Flush() {
    if (pending_.isEmpty()) return;
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int firstBlock = cursor.blockNumber();
    {
        // The text widget takes any change of the text as a change of all
        // it shows, and repaints the whole view. Lines added at the end
        // change only their own rows: the layout is kept quiet while they go
        // in, and those rows alone are marked below.
        const QSignalBlocker quiet(layout);
        cursor.insertText(pending_);
        pending_.clear();
        // Laid out now (the line count needs them anyway), so the scroll
        // range counts wrapped rows before the view follows the newest line.
        // Each line keeps its shaped glyphs: every repaint of the console
        // draws the lines in view, and shaping them again each time was most
        // of what drawing them cost.
        if (layout)
            for (QTextBlock block = document()->findBlockByNumber(firstBlock); block.isValid(); block = block.next()) {
                block.layout()->setCacheEnabled(true);
                layout->ensureBlockLayout(block);
            }
    }
    if (layout) emit layout->documentSizeChanged(layout->documentSize());
    // Following the newest line, as a terminal does, scrolls the view: the
    // rows already painted are copied up, only the new ones wait for paint.
    setTextCursor(cursor);
    const QPointF offset = contentOffset();
    for (QTextBlock block = document()->findBlockByNumber(firstBlock); block.isValid(); block = block.next())
        viewport()->update(blockBoundingGeometry(block).translated(offset).toAlignedRect());
}

// The window's pending paint is an update request posted to it: delivered
// now, it paints what is waiting (the new rows, the scroll bar), no more.
void TConsoleMemo::PaintPendingNow() {
    Flush();
    if (QWidget* top = window(); top->isVisible()) QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
}

// Every paint of the window starts with an update request to it, sent at
// once by repaint() or posted by update(): the lines go in first, so the
// window paints them together with the scroll bar they move.
void TConsoleMemo::WatchWindow() {
    QWidget* top = window();
    if (top == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    top->installEventFilter(this);
}

bool TConsoleMemo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::UpdateRequest && watched == watchedWindow_) Flush();
    return QPlainTextEdit::eventFilter(watched, event);
}

// A paint that comes another way (grab, render) shows the lines too.
bool TConsoleMemo::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Paint) Flush();
    return QPlainTextEdit::viewportEvent(event);
}

void TConsoleMemo::Clear() {
    pending_.clear();
    clear();
}

int TConsoleMemo::LineCount() const {
    // The count is of what the memo shows, appended lines included. It is
    // asked after every chunk: the rows already counted are not counted again.
    auto* self = const_cast<TConsoleMemo*>(this);
    self->Flush();
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    int rows = countedRows_;
    QTextBlock block = countedBlocks_ > 0 ? document()->findBlockByNumber(countedBlocks_) : document()->begin();
    for (; block.isValid(); block = block.next()) {
        if (layout) layout->ensureBlockLayout(block);
        const int blockRows = std::max(1, block.lineCount());
        rows += blockRows;
        // The last block may still grow (typed text, the next line).
        if (const QTextBlock next = block.next(); next.isValid()) {
            self->countedRows_ += blockRows;
            self->countedBlocks_ = next.blockNumber();
            self->countedEnd_ = next.position();
        }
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
    Flush();  // typed text goes after the lines already received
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
    Flush();
    SendBytes(event->commitString().toUtf8());
    QPlainTextEdit::inputMethodEvent(event);
}
