/*
 * Covers 0 to 100 and repaints within each step, without waiting for the event loop.
 */
#include "window-qt/ProgressBar.h"

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

void TProgressBar::StepIt() {
    ++steps_;
    int next = value() + step_;
    // With step 1, 100 is still shown; 101 goes back to 0.
    if (next > maximum()) next = minimum();
    setValue(next);
    repaint();
}
