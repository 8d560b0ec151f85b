/*
 * Builds the form's widgets from the layout table and passes clicks, keys and received data
 * straight to the console core, which decides what happens. Construction runs in a fixed order:
 * port override, widgets, then the core's start. Closing is the core's decision too: both the Quit
 * button and the window's own close ask it first.
 */
#include "window-qt/monu.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "console/Layout.h"
#include "window-qt/ConsoleMemo.h"
#include "window-qt/DisplayText.h"
#include "window-qt/ProgressBar.h"

namespace {

// The window's font family; where it is not installed, a Korean monospace
// font takes its place, then any monospace font.
QFont WindowFont(int pixelSize) {
    QFont font;
    // Tried in order. The Korean and Latin spellings are both listed because a system may know a
    // font by only one of them.
    font.setFamilies({QStringLiteral("굴림체"), QStringLiteral("GulimChe"), QStringLiteral("NanumGothicCoding"),
                      QStringLiteral("Nanum Gothic Coding"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    // Pixels, not points: the layout's boxes are in pixels, so text sized by the screen's
    // resolution could outgrow them.
    font.setPixelSize(pixelSize);
    return font;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    // Works on a copy of the widget's palette, so its other colour roles stay as they were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QRect Rect(console::Control control) {
    const console::Box& box = console::PlaceOf(control).box;
    return {box.left, box.top, box.width, box.height};
}

QString Caption(console::Control control) { return Latin1Text(console::PlaceOf(control).caption); }

QColor Colour(const console::Colour& colour) { return {colour.red, colour.green, colour.blue}; }

// The parent owns the button and deletes it; the same holds for the labels below.
QPushButton* MakeButton(QWidget* parent, console::Control control) {
    auto* button = new QPushButton(Caption(control), parent);
    button->setGeometry(Rect(control));
    return button;
}

QLabel* MakeLabel(QWidget* parent, console::Control control) {
    auto* label = new QLabel(Caption(control), parent);
    label->setGeometry(Rect(control));
    // By default a QLabel guesses the format, and text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

TForm1::TForm1(QWidget* parent, std::string_view port) : QWidget(parent) {
    // Must come before the core starts; an empty port leaves COM1 to the device map.
    if (!port.empty()) core_.UsePort(port);
    BuildLayout();
    // Last, because the core may report through the face as it starts, and the widget pointers are
    // null until BuildLayout has run.
    FormCreate(this);
}

// Members go before the QWidget base, so core_ is destroyed while the child widgets still exist.
TForm1::~TForm1() = default;

// The places and captions are the layout's (console/Layout.h).
void TForm1::BuildLayout() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Latin1Text(console::kWindowTitle));
    // CustomizeWindowHint drops the default decorations, so the ones wanted are named here;
    // maximize is left out, as the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(console::kClientWidth, console::kClientHeight);
    setFont(WindowFont(console::kTextPixels));

    Connect = MakeButton(this, console::Control::Start);
    Connect->setObjectName(QStringLiteral("Connect"));
    Quit = MakeButton(this, console::Control::Quit);
    Quit->setObjectName(QStringLiteral("Quit"));
    Label1 = MakeLabel(this, console::Control::OutputLabel);
    Label1->setObjectName(QStringLiteral("Label1"));
    lblMessage = MakeLabel(this, console::Control::Status);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setFont(WindowFont(console::kTextPixels));
    SetTextColour(lblMessage, Colour(console::kStatusColour));

    pBar1 = new TProgressBar(this);
    pBar1->setObjectName(QStringLiteral("pBar1"));
    pBar1->setGeometry(Rect(console::Control::Progress));
    pBar1->setFocusPolicy(Qt::NoFocus);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(Rect(console::Control::Panel));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    // A child of the panel, placed in the panel's coordinates.
    RxMemo = new TConsoleMemo(Panel1);
    RxMemo->setObjectName(QStringLiteral("RxMemo"));
    // The layout gives form coordinates, so the panel's position is subtracted: a console at (10,
    // 50) in a panel at (8, 48) lands at (2, 2). The panel must have its geometry by now.
    RxMemo->setGeometry(Rect(console::Control::Console).translated(-Panel1->pos()));
    RxMemo->setPlainText(QStringLiteral("\n"));  // one empty line
    RxMemo->OnKeyPress = [this](char& key) { RxMemoKeyPress(RxMemo, key); };

    Label2 = MakeLabel(this, console::Control::Logo);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont big = WindowFont(console::kLogoPixels);
    big.setBold(true);
    Label2->setFont(big);
    SetTextColour(Label2, Colour(console::kLogoColour));

    btnOpenFile = MakeButton(this, console::Control::OpenFile);
    btnOpenFile->setObjectName(QStringLiteral("btnOpenFile"));
    btnCloseFile = MakeButton(this, console::Control::CloseFile);
    btnCloseFile->setObjectName(QStringLiteral("btnCloseFile"));

    // Tab order: Start, Quit, the console (inside its panel), Open File, Close File.
    QWidget::setTabOrder(Connect, Quit);
    // Each call puts its second widget right after its first, so the pairs have to run in chain
    // order.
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
    // Without a screen the window stays where it is. The available area leaves out taskbars: a
    // 600x400 frame in 1920x1040 at the origin goes to (660, 320).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only on the first show, so a window the user has moved is not pulled back when it is shown
    // again.
    if (!centred_) {
        centred_ = true;
        CentreOnScreen();
    }
}

void TForm1::FormCreate(QObject*) { core_.Start(); }

void TForm1::QuitClick(QObject*) {
    // close() sends a close event, so closeEvent still asks the core before the window goes.
    if (core_.Quit()) close();
}

// A close asked for during a transfer waits for its end (the core says why).
void TForm1::closeEvent(QCloseEvent* event) {
    if (core_.HoldCloseDuringTransfer()) {
        // Ignoring the event keeps the window open; the close has to be asked for again later.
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
