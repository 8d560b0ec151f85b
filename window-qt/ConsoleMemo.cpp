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

#include "console/TypedKey.h"

namespace {

// What Qt reported, for the console's rule of which bytes a key sends.
console::TypedKey TypedKeyOf(const QKeyEvent& event) {
    console::TypedKey key;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: key.named = console::NamedKey::Return; break;
    case Qt::Key_Backspace: key.named = console::NamedKey::Backspace; break;
    case Qt::Key_Escape: key.named = console::NamedKey::Escape; break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: key.named = console::NamedKey::Tab; break;
    default: break;
    }
    if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) key.letter = static_cast<char>('A' + (event.key() - Qt::Key_A));
    key.ctrl = event.modifiers().testFlag(Qt::ControlModifier);
    const QList<uint> text = event.text().toUcs4();
    key.text.assign(text.begin(), text.end());
    return key;
}

}  // namespace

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
    SendBytes(QByteArray::fromStdString(console::KeyBytes(TypedKeyOf(*event))));
    // The memo still does its own work with the key: Tab moves the focus,
    // Ctrl-C copies, Return and Backspace edit the local echo.
    QPlainTextEdit::keyPressEvent(event);
}

void TConsoleMemo::inputMethodEvent(QInputMethodEvent* event) {
    Flush();
    SendBytes(event->commitString().toUtf8());
    QPlainTextEdit::inputMethodEvent(event);
}
