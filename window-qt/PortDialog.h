// "Port…": the ports this machine has, one line each as --list gives them,
// listed again every second while the dialog is open (adapters come and
// go); nothing runs once it is closed. Choosing one hands its most stable
// name on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "platform/PortList.h"

class QListWidget;

class PortDialog : public QDialog {
    Q_OBJECT

public:
    using Lister = std::function<std::vector<platform::ListedPort>()>;
    PortDialog(Lister lister, QWidget* parent);

    QListWidget* Ports() const { return ports_; }
    bool Refreshing() const { return refresh_.isActive(); }

signals:
    void Chosen(const std::string& port);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Refresh();
    void Choose();

    Lister lister_;
    QListWidget* ports_ = nullptr;
    QTimer refresh_;
};
