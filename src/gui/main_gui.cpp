// korvex200qts: the desktop program. One main window; SIGINT and SIGTERM close it the same
// way as its close box, so the ports are closed and the run log is written.
#include <QApplication>
#include <QCoreApplication>

#include "gui/MainWindow.h"
#include "platform/QuitSignals.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    InitKorvexApplication();

    TKorvexQTSxPrg window(QCoreApplication::arguments().mid(1));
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
