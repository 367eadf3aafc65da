// The desktop program's command line: an optional project file, and the options every
// program of the package understands.
//
//   korvex200qts [--lang en|zh] [PROJECT]
//   korvex200qts --version | --help
#pragma once

#include <QString>
#include <QStringList>

struct WindowArguments {
    bool help = false;
    bool version = false;
    // "en" or "zh"; empty: the system locale decides.
    QString lang;
    // What is left for the window: the project file first.
    QStringList rest;
    // A usage error: the one line to print; the program ends with status 2.
    QString error;
};

// args: the program's arguments after its name (Qt's own options already taken out).
WindowArguments ParseWindowArguments(const QStringList& args);

QString WindowUsageText();
