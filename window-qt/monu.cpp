#include "window-qt/monu.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/ProgressBar.h"

namespace {

// The window's font family; where it is not installed, a Korean monospace
// font takes its place, then any monospace font.
QFont WindowFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("굴림체"), QStringLiteral("GulimChe"), QStringLiteral("NanumGothicCoding"),
                      QStringLiteral("Nanum Gothic Coding"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, QRect geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, QRect geometry) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(geometry);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    BuildLayout();
    FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::BuildLayout() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Monitoring(for Orba)"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(650, 497);
    setFont(WindowFont(13));

    Connect = MakeButton(this, QStringLiteral("Start"), {16, 16, 105, 49});
    Connect->setObjectName(QStringLiteral("Connect"));
    Quit = MakeButton(this, QStringLiteral("Quit"), {136, 16, 105, 49});
    Quit->setObjectName(QStringLiteral("Quit"));
    Label1 = MakeLabel(this, QStringLiteral("Output Message"), {16, 80, 98, 13});
    Label1->setObjectName(QStringLiteral("Label1"));
    lblMessage = MakeLabel(this, QStringLiteral("Select port and Press 'Connect' button"), {16, 104, 266, 13});
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setFont(WindowFont(13));
    SetTextColour(lblMessage, QColor(0x00, 0x00, 0xFF));

    pBar1 = new TProgressBar(this);
    pBar1->setObjectName(QStringLiteral("pBar1"));
    pBar1->setGeometry(1, 125, 647, 16);
    pBar1->setFocusPolicy(Qt::NoFocus);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 144, 649, 351);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    RxMemo = new TConsoleMemo(Panel1);
    RxMemo->setObjectName(QStringLiteral("RxMemo"));
    RxMemo->setGeometry(1, 1, 647, 349);
    RxMemo->setPlainText(QStringLiteral("\n"));  // one empty line
    RxMemo->OnKeyPress = [this](char& key) { RxMemoKeyPress(RxMemo, key); };

    Label2 = MakeLabel(this, QStringLiteral("Orba"), {440, 16, 196, 96});
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont big = WindowFont(96);
    big.setBold(true);
    Label2->setFont(big);
    SetTextColour(Label2, QColor(0x00, 0x80, 0x80));

    btnOpenFile = MakeButton(this, QStringLiteral("Open File"), {304, 16, 97, 49});
    btnOpenFile->setObjectName(QStringLiteral("btnOpenFile"));
    btnCloseFile = MakeButton(this, QStringLiteral("Close File"), {304, 72, 97, 49});
    btnCloseFile->setObjectName(QStringLiteral("btnCloseFile"));

    // Tab order: Start, Quit, the console (inside its panel), Open File, Close File.
    QWidget::setTabOrder(Connect, Quit);
    QWidget::setTabOrder(Quit, RxMemo);
    QWidget::setTabOrder(RxMemo, btnOpenFile);
    QWidget::setTabOrder(btnOpenFile, btnCloseFile);

    connect(Connect, &QPushButton::clicked, this, [this] { ConnectClick(Connect); });
    connect(Quit, &QPushButton::clicked, this, [this] { QuitClick(Quit); });
    connect(btnOpenFile, &QPushButton::clicked, this, [this] { btnOpenFileClick(btnOpenFile); });
    connect(btnCloseFile, &QPushButton::clicked, this, [this] { btnCloseFileClick(btnCloseFile); });

    CentreOnScreen();
}

// Centred on the screen by the tool itself, with or without a window manager;
// again once shown, when the frame's size is known.
void TForm1::CentreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!centred_) {
        centred_ = true;
        CentreOnScreen();
    }
}

void TForm1::FormCreate(QObject*) { core_.Start(); }

void TForm1::QuitClick(QObject*) {
    if (core_.HoldCloseDuringTransfer()) return;
    core_.ClosePort();
    close();
}

// A close asked for during a transfer waits for its end (the core says why).
void TForm1::closeEvent(QCloseEvent* event) {
    if (core_.HoldCloseDuringTransfer()) {
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::SerialDriverReceiveData(TObject*, const void* DataPtr, std::int32_t DataSize) {
    core_.Receive(DataPtr, DataSize);
}

void TForm1::RxMemoKeyPress(QObject*, char& Key) { core_.KeyTyped(Key); }

void TForm1::ConnectClick(QObject*) { core_.Arm(); }

void TForm1::btnOpenFileClick(QObject*) { core_.OpenCapture(); }

void TForm1::btnCloseFileClick(QObject*) { core_.CloseCapture(); }
