// A row of the console's key table (tests/console/ConsoleKeys.h) typed
// with QTest as the keyboard would: to the widget `to` (the one with the
// focus), a press and a release, with the row's modifiers. A character
// without a key of its own comes as its text alone, as an input method
// or a dead key gives it.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include "tests/console/ConsoleKeys.h"

inline void TypeKey(QWidget* to, const consolekeys::Row& row) {
    Qt::KeyboardModifiers modifiers;
    if (row.shift) modifiers |= Qt::ShiftModifier;
    if (row.ctrl) modifiers |= Qt::ControlModifier;
    switch (row.key) {
    case consolekeys::Key::Return: QTest::keyClick(to, Qt::Key_Return, modifiers); return;
    case consolekeys::Key::Escape: QTest::keyClick(to, Qt::Key_Escape, modifiers); return;
    case consolekeys::Key::Backspace: QTest::keyClick(to, Qt::Key_Backspace, modifiers); return;
    case consolekeys::Key::Delete: QTest::keyClick(to, Qt::Key_Delete, modifiers); return;
    // Shift-Tab is Backtab, as Qt reports it from a keyboard.
    case consolekeys::Key::Tab: QTest::keyClick(to, row.shift ? Qt::Key_Backtab : Qt::Key_Tab, modifiers); return;
    case consolekeys::Key::Character: break;
    }
    if (row.character < 0x80) {
        QTest::keyClick(to, static_cast<char>(row.character), modifiers);
        return;
    }
    const QString text = QString::fromUcs4(&row.character, 1);
    QKeyEvent press(QEvent::KeyPress, 0, modifiers, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, modifiers, text);
    QApplication::sendEvent(to, &release);
}
