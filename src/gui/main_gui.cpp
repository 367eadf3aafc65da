// korvex200qts: the desktop program. One main window; SIGINT and SIGTERM close it the same
// way as its close box, so the ports are closed and the run log is written.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#include "app/Version.h"
#include "gui/MainWindow.h"
#include "gui/WindowArguments.h"
#include "platform/QuitSignals.h"

int main(int argc, char* argv[]) {
    // --help and --version answer without a display: before the application starts.
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    if (const WindowArguments early = ParseWindowArguments(raw); early.error.isEmpty()) {
        if (early.help) {
            std::fputs(WindowUsageText().toUtf8().constData(), stdout);
            return 0;
        }
        if (early.version) {
            std::fputs(kx::VersionLine("korvex200qts").c_str(), stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // Qt has taken its own options (-platform ...) out by now.
    const WindowArguments args = ParseWindowArguments(QCoreApplication::arguments().mid(1));
    if (!args.error.isEmpty()) {
        std::fprintf(stderr, "korvex200qts: %s (try korvex200qts --help)\n",
                     args.error.toUtf8().constData());
        return 2;
    }
    InitKorvexApplication();
    if (!InstallKorvexTranslation(args.lang) && args.lang == QStringLiteral("en"))
        std::fputs(
            "korvex200qts: this build has no English translation; the window shows its "
            "Chinese texts\n",
            stderr);

    TKorvexQTSxPrg window(args.rest);
    window.show();
    kx::InstallQuitSignals([&window] {
        window.CloseForQuit();
        // Also leaves a dialog or message box that may be open at that moment.
        QCoreApplication::quit();
    });
    const int status = app.exec();
    // Refused because another instance holds the start directory: the status kxcli gives.
    return window.StartRefused() ? 3 : status;
}
