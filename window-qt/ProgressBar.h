// A progress bar that advances by a fixed step and starts again from its
// minimum once it passes its maximum.
#pragma once

#include <QProgressBar>

class TProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit TProgressBar(QWidget* parent = nullptr);

    int Step() const { return step_; }
    void SetStep(int step) { step_ = step; }
    void StepIt();
    // How often StepIt has run since creation.
    long long StepCount() const { return steps_; }

private:
    int step_ = 1;
    long long steps_ = 0;
};
