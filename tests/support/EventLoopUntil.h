// Runs Qt's event loop until `done` holds, or five seconds at most; whether
// it holds. For tests of what the loop hands out.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace testsupport {

inline bool RunUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(1);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

}  // namespace testsupport
