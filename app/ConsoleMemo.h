// The console: a plain-text memo that wraps long lines, appends received
// lines at the end and reports every typed character as bytes to send.
#pragma once

#include <functional>

#include <QPlainTextEdit>

class TConsoleMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TConsoleMemo(QWidget* parent = nullptr);

    // Called once for each byte that typing produces.
    std::function<void(char& key)> OnKeyPress;

    // Adds `line` as the new last line (the text then ends with a line break).
    void AppendLine(const QString& line);
    // Lines as the memo shows them: each wrapped row counts; an empty last
    // row after the final line break does not.
    int LineCount() const;
    void Clear() { clear(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void SendBytes(const QByteArray& bytes);
};
