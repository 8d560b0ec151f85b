// The tool's message dialog: captioned "Information", centred on the screen,
// with the information icon, the text and one default button "&Yes". Modal:
// the event loop (and so the serial polling) keeps running while it is open.
#pragma once

#include <QString>

class QWidget;

void ShowInfoDialog(QWidget* parent, const QString& text);
