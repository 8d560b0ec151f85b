/*
 * Sets up a private working folder and the fake services, then lets a test build the real window
 * on top of them. Tests push bytes into the fake COM1 and fire its timers, then compare the
 * console text, the bytes sent and the files in the folder. Meanwhile a polling watcher records
 * and answers modal boxes, which would otherwise block the test. The services must be in place
 * before the window is created and must outlast it.
 */
#include "tests/window-qt/FormFixture.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "window-qt/Application.h"
#include "window-qt/ConsoleMemo.h"

DialogWatcher::DialogWatcher(platform::FakeServices* fake) : fake_(fake) {
    // A timer's handler is not run again while it is still running, so each
    // check is posted: a dialog opened from inside `whileOpen` is seen too.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (checkPending_) return;
        checkPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the check, since the check may run a nested event loop whose
                // ticks must be able to post another one.
                checkPending_ = false;
                Check();
            },
            Qt::QueuedConnection);
    });
    timer_.start(5);
}

QStringList DialogWatcher::Texts() const {
    QStringList out;
    for (const auto& s : seen) out << s.text;
    return out;
}

void DialogWatcher::Check() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box stays in `handling_` while its `whileOpen` runs, so later ticks do not record it
    // twice.
    if (!box || !box->isVisible() || handling_.contains(box)) return;
    // A dialog opened from inside `whileOpen` (a nested transfer) is answered
    // too: it is a different box.
    handling_.insert(box);
    seen.push_back({box->text(), box->windowTitle(), fake_ ? fake_->beeps : 0});
    if (whileOpen) whileOpen(box->text());
    handling_.remove(box);
    // The click closes the box, so its pointer has left the set by then.
    if (QAbstractButton* button = box->defaultButton()) button->click();
}

void FormFixture::SetUp() {
    ASSERT_TRUE(workDir.isValid());
    previousDir = QDir::currentPath();
    QDir::setCurrent(workDir.path());
    guard.emplace(fake);
    dialogs = std::make_unique<DialogWatcher>(&fake);
}

void FormFixture::TearDown() {
    // The window goes first, while the fake services are still installed. The old current folder
    // comes back before `workDir` is destroyed with the fixture.
    form.reset();
    dialogs.reset();
    guard.reset();
    QDir::setCurrent(previousDir);
}

void FormFixture::CreateForm() {
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void FormFixture::Receive(std::string_view bytes) {
    auto& rx = Com1().rx;
    rx.insert(rx.end(), bytes.begin(), bytes.end());
    fake.FireTimers();
}

std::string FormFixture::TakeSent() {
    const auto& tx = Com1().tx;
    // `tx` is never cleared here; `sentTaken` marks how far earlier calls have read.
    std::string out(tx.begin() + static_cast<std::ptrdiff_t>(sentTaken), tx.end());
    sentTaken = tx.size();
    return out;
}

QStringList FormFixture::ConsoleLines() const {
    QString text = form->RxMemo->toPlainText();
    QStringList lines = text.split(QLatin1Char('\n'));
    // Text ending in a line break splits into one empty piece too many: "a\nb\n" gives "a", "b"
    // and "".
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

void FormFixture::WriteWorkFile(const QString& name, std::string_view bytes) {
    QFile f(WorkPath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string FormFixture::ReadWorkFile(const QString& name) const {
    QFile f(WorkPath(name));
    // A missing file reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray all = f.readAll();
    return std::string(all.constData(), static_cast<std::size_t>(all.size()));
}

int main(int argc, char** argv) {
    // Qt reads this variable when the application object is built, so it is set before that. A
    // value given by the caller wins.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
