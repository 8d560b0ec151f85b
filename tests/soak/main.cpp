// orba-soak: the tool's window, offscreen, against the simulated board for
// a long while, its memory and open files sampled every minute; see
// scripts/soak.sh and docs/reliability.md.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>

#include "window-qt/Application.h"
#include "tests/soak/SoakRun.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Floods, downloads, resets and unplugs on the simulated board."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("How long to run (default 30)."), QStringLiteral("m"),
                      QStringLiteral("30")});
    parser.addOption({QStringLiteral("work"), QStringLiteral("Working folder to use and keep (default: a temporary one)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("rss-slack"), QStringLiteral("KiB the RSS may end above the warmed-up value (default 4096)."),
                      QStringLiteral("kib"), QStringLiteral("4096")});
    parser.process(app);

    soak::Options options;
    options.minutes = parser.value(QStringLiteral("minutes")).toDouble();
    options.limits.rssSlackKiB = parser.value(QStringLiteral("rss-slack")).toLongLong();
    // A run shorter than the usual warm-up still gets one minute of it.
    if (options.minutes < 2 * options.limits.warmUpMinutes) options.limits.warmUpMinutes = 1;
    QTemporaryDir scratch;
    const QString work = parser.isSet(QStringLiteral("work")) ? parser.value(QStringLiteral("work")) : scratch.path();
    if (options.minutes <= 0 || work.isEmpty() || !QDir().mkpath(work)) {
        std::cerr << "orba-soak: needs --minutes above 0 and a working folder\n";
        return 2;
    }
    options.work = std::filesystem::absolute(work.toStdString());
    // A private device map: the board maps itself there as COM1, and the
    // user's own map is left alone.
    const auto config = options.work / "config";
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (!std::getenv("ORBA_TOOLS_DIR")) setenv("ORBA_TOOLS_DIR", QCoreApplication::applicationDirPath().toUtf8().constData(), 1);
    // The tool reads os.hex.tmp and writes ghc in the folder it runs in.
    QDir::setCurrent(QString::fromStdString(options.work.string()));

    soak::SoakRun run(options);
    return run.Run();
}
