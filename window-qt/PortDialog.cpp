/*
 * Lists the serial ports and reports the chosen one through the Chosen signal. The lister is asked
 * once on construction and then by a timer that runs only while the dialog is visible. Each row
 * shows a descriptive line and carries the port's stable name as user data; that name is what
 * keeps the selection across refreshes and what Choose sends.
 */
#include "window-qt/PortDialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kRefreshMs = 1000;

}  // namespace

PortDialog::PortDialog(Lister lister, QWidget* parent) : QDialog(parent), lister_(std::move(lister)) {
    setObjectName(QStringLiteral("PortDialog"));
    setWindowTitle(QStringLiteral("Port"));
    ports_ = new QListWidget(this);
    ports_->setObjectName(QStringLiteral("ports"));
    ports_->setMinimumWidth(560);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ports_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PortDialog::Choose);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Activating a row, by double click or Enter for instance, does the same as OK.
    connect(ports_, &QListWidget::itemActivated, this, &PortDialog::Choose);
    connect(&refresh_, &QTimer::timeout, this, &PortDialog::Refresh);
    refresh_.setInterval(kRefreshMs);
    // Fills the list before the first show; the timer alone would leave it empty for a second.
    Refresh();
}

void PortDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    refresh_.start();
}

void PortDialog::hideEvent(QHideEvent* event) {
    refresh_.stop();
    QDialog::hideEvent(event);
}

// The selection follows its port across a refresh; an unchanged list is
// left alone, so the user's scrolling and selection stay.
void PortDialog::Refresh() {
    const std::vector<platform::ListedPort> listed = lister_();
    QStringList lines, names;
    for (const platform::ListedPort& port : listed) {
        lines << QString::fromStdString(platform::PortLine(port));
        names << QString::fromStdString(platform::StableName(port));
    }
    // With no ports, lines gets one entry and names none, which is how the loop below recognises
    // the notice.
    if (listed.empty()) lines << QString::fromStdString(platform::PortListText(listed)).trimmed();
    QStringList shown;
    for (int i = 0; i < ports_->count(); ++i) shown << ports_->item(i)->text();
    if (shown == lines) return;

    const QListWidgetItem* current = ports_->currentItem();
    // Copied out before clear() deletes the items.
    const QString selected = current ? current->data(Qt::UserRole).toString() : QString();
    ports_->clear();
    for (int i = 0; i < lines.size(); ++i) {
        auto* item = new QListWidgetItem(lines[i], ports_);
        if (i < names.size()) {
            item->setData(Qt::UserRole, names[i]);
            // A port that has gone matches no row, so its selection is not restored.
            if (names[i] == selected) ports_->setCurrentItem(item);
        } else {
            item->setFlags(Qt::NoItemFlags);  // "no serial port": nothing to choose
        }
    }
}

void PortDialog::Choose() {
    const QListWidgetItem* item = ports_->currentItem();
    // Without a port to choose, OK leaves the dialog open.
    if (!item || item->data(Qt::UserRole).toString().isEmpty()) return;
    const std::string port = item->data(Qt::UserRole).toString().toStdString();
    // Closes first, so the receiver of Chosen runs with the dialog already hidden and its refresh
    // stopped.
    accept();
    emit Chosen(port);
}
