// The window as the console core's face: its lines into the memo, its texts
// into the status line and the message box, its steps into the bar.
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/DisplayText.h"
#include "window-qt/InfoDialog.h"
#include "window-qt/ProgressBar.h"
#include "window-qt/monu.h"

void TForm1::ShowLine(std::string_view line) { RxMemo->AppendLine(DisplayText(line)); }

void TForm1::RepaintConsole() { RxMemo->PaintPendingNow(); }

int TForm1::ConsoleLineCount() { return RxMemo->LineCount(); }

void TForm1::ClearConsole() { RxMemo->Clear(); }

void TForm1::SetStatus(std::string_view text) { lblMessage->setText(Latin1Text(text)); }

// Modal: the event loop runs on, and the lines that arrive meanwhile reach
// the core from inside this call.
void TForm1::ShowInformation(std::string_view text) { ShowInfoDialog(this, Latin1Text(text)); }

void TForm1::StepProgress() { pBar1->StepIt(); }

void TForm1::EnableStart(bool enabled) { Connect->setEnabled(enabled); }

void TForm1::EnableOpenFile(bool enabled) { btnOpenFile->setEnabled(enabled); }

void TForm1::FocusConsole() { RxMemo->setFocus(); }

void TForm1::CloseWindow() { QuitClick(Quit); }
