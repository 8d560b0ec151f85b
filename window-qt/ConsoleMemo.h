// The console: a plain-text memo that wraps long lines, appends received
// lines at the end and reports every typed character as bytes to send.
#pragma once

#include <functional>

#include <QPlainTextEdit>
#include <QPointer>

class TConsoleMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TConsoleMemo(QWidget* parent = nullptr);

    // Called once for each byte that typing produces.
    std::function<void(char& key)> OnKeyPress;

    // Adds `line` as the new last line (the text then ends with a line break).
    // Lines added in one go (one delivery) reach the document together, before
    // anything reads or paints the memo: see Flush.
    void AppendLine(const QString& line);
    // Lines as the memo shows them: each wrapped row counts; an empty last
    // row after the final line break does not.
    int LineCount() const;
    void Clear();
    // The window's immediate update: the appended lines go in, and whatever
    // of the window is waiting to be painted is painted before this returns.
    // Only that: the lines already in view move by a copy (a scroll), and
    // only the rows that came into view are drawn.
    void PaintPendingNow();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SendBytes(const QByteArray& bytes);
    // Puts the appended lines into the document in one insertion and follows
    // the newest line. A line at a time, the text widget re-laid out its
    // scroll range, scrolled its view and repainted its window for every
    // line; the lines of a delivery now cost one of each.
    void Flush();
    void WatchWindow();

    // The rows counted so far: lines only come at the end, so the rows of
    // all but the last block stay as counted until the text above them
    // changes or the rows change width.
    void ForgetCountedRows();
    void TextChanged(int position);
    int countedBlocks_ = 0;  // blocks [0, countedBlocks_) are counted
    int countedRows_ = 0;
    int countedEnd_ = 0;     // where the first block not counted starts

    QString pending_;                 // appended lines not yet in the document
    QPointer<QWidget> watchedWindow_;  // whose repaints flush the lines first
};
