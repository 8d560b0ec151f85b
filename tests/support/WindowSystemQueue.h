// Input and requests as the window system sends them: queued, and handled
// only when the event loop gets round to them; user input, which for Qt
// includes the close box, not in a pass that excludes it. QTest's own
// helpers deliver at once instead.
#pragma once

#include <QString>

class QWidget;
class QWindow;

// A key pressed and released in `window`, typing `text`.
void QueueKeyClick(QWindow* window, int key, const QString& text);
// The left button pressed and released at the centre of `widget`.
void QueueMouseClick(QWidget* widget);
// A part of `widget` uncovered, to be painted again.
void QueueExpose(QWidget* widget);
// The window manager's close box.
void QueueCloseRequest(QWindow* window);
