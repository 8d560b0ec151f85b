/*
 * Puts key, mouse, expose and close events into Qt's window system queue, with asynchronous
 * delivery named in each call. The functions return before anything is handled, so a test must run
 * the event loop to see an effect.
 */
#include "tests/support/WindowSystemQueue.h"

#include <qpa/qwindowsysteminterface.h>

#include <QRegion>
#include <QWidget>
#include <QWindow>

namespace {
using Queued = QWindowSystemInterface::AsynchronousDelivery;
}

void QueueKeyClick(QWindow* window, int key, const QString& text) {
    QWindowSystemInterface::handleKeyEvent<Queued>(window, QEvent::KeyPress, key, Qt::NoModifier, text);
    QWindowSystemInterface::handleKeyEvent<Queued>(window, QEvent::KeyRelease, key, Qt::NoModifier, text);
}

void QueueMouseClick(QWidget* widget) {
    QWidget* top = widget->window();
    // Null until the top-level widget has its native window, so show it first.
    QWindow* window = top->windowHandle();
    const QPointF local = widget->mapTo(top, widget->rect().center());
    const QPointF global = top->mapToGlobal(local);
    QWindowSystemInterface::handleMouseEvent<Queued>(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                     QEvent::MouseButtonPress);
    // The first button argument is what is held after the event, hence none here; the second is
    // the button that changed.
    QWindowSystemInterface::handleMouseEvent<Queued>(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                     QEvent::MouseButtonRelease);
}

void QueueExpose(QWidget* widget) {
    QWidget* top = widget->window();
    // In the top-level window's coordinates: a 50x20 widget at (10, 30) gives that rectangle.
    const QRect area(widget->mapTo(top, QPoint(0, 0)), widget->size());
    QWindowSystemInterface::handleExposeEvent<Queued>(top->windowHandle(), QRegion(area));
}

void QueueCloseRequest(QWindow* window) { QWindowSystemInterface::handleCloseEvent<Queued>(window); }
