/*
 * Builds the application, names it and returns Run's result as exit status.
 */
#include "app/Application.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TApplication::setApplicationName(QStringLiteral("orba-monitor"));
    return application.Run();
}
