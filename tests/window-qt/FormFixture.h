// Runs the real main window over the in-memory fake: COM1 is a scripted
// device, ticks are fired by hand, and modal dialogs are answered by a
// watcher that records what they said.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDir>
#include <QMessageBox>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "window-qt/monu.h"
#include "platform/fake/FakeServices.h"

// Presses the default button of every modal message box that opens, after
// recording its text and the beep count, and after running `whileOpen`
// (which may deliver more bytes: they are then handled nested inside the
// dialog, as with a real event loop).
class DialogWatcher : public QObject {
public:
    explicit DialogWatcher(platform::FakeServices* fake = nullptr);
    struct Seen {
        QString text;
        QString title;
        int beepsBefore;  // beeps counted when the dialog was seen
    };
    std::vector<Seen> seen;
    std::function<void(const QString& text)> whileOpen;
    QStringList Texts() const;

private:
    void Check();
    QTimer timer_;
    platform::FakeServices* fake_;
    QSet<QMessageBox*> handling_;
    bool checkPending_ = false;
};

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates and shows the window (COM1 scripted beforehand if needed).
    void CreateForm();
    platform::FakeDevice& Com1() { return fake.Com(1); }
    // Queues bytes on COM1 and fires one tick, as the board printing them.
    void Receive(std::string_view bytes);
    // What the tool has sent on COM1 since the last call.
    std::string TakeSent();
    // The console's text lines.
    QStringList ConsoleLines() const;
    // A path inside the private working folder.
    QString WorkPath(const QString& name) const { return workDir.filePath(name); }
    void WriteWorkFile(const QString& name, std::string_view bytes);
    std::string ReadWorkFile(const QString& name) const;

    platform::FakeServices fake;
    std::optional<platform::ScopedServices> guard;
    QTemporaryDir workDir;
    QString previousDir;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<DialogWatcher> dialogs;
    std::size_t sentTaken = 0;
};
