/*
 * Turns the arguments into a WindowArguments record in one pass from left to right, with no output
 * of its own, so main can parse both before and after Qt removes its options. The first usage
 * error stops the pass, but what was set before it stays: "--help --bogus" gives both help and an
 * error, so error has to be looked at first.
 */
#include "gui/WindowArguments.h"

WindowArguments ParseWindowArguments(const QStringList& args) {
    WindowArguments parsed;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QStringLiteral("--help") || arg == QStringLiteral("-h")) {
            parsed.help = true;
        } else if (arg == QStringLiteral("--version")) {
            parsed.version = true;
        } else if (arg == QStringLiteral("--lang") || arg.startsWith(QStringLiteral("--lang="))) {
            QString value;
            if (arg.contains(QLatin1Char('='))) {
                value = arg.section(QLatin1Char('='), 1);
            } else if (i + 1 < args.size()) {
                // Takes the next word whatever it is, so "--lang --help" is refused as a language;
                // with no next word, value stays empty and is refused below.
                value = args[++i];
            }
            if (value != QStringLiteral("en") && value != QStringLiteral("zh")) {
                parsed.error = QStringLiteral("--lang takes en or zh, not \"%1\"").arg(value);
                return parsed;
            }
            parsed.lang = value;
        } else if (arg == QStringLiteral("--")) {
            // "a -- --b" leaves a and --b in rest. This case has to stand before the prefix test,
            // which would call "--" an unknown option.
            parsed.rest += args.mid(i + 1);
            break;
        } else if (arg.startsWith(QStringLiteral("--"))) {
            parsed.error = QStringLiteral("unknown option %1").arg(arg);
            return parsed;
        } else {
            parsed.rest << arg;
        }
    }
    return parsed;
}

// Ends with a line break because main writes it with fputs, which adds none.
QString WindowUsageText() {
    return QStringLiteral(
        "usage: korvex200qts [--lang en|zh] [PROJECT]\n"
        "\n"
        "The Korvex200QTS programmer window. PROJECT is a project file loaded at start-up;\n"
        "with it, a settings file ConfigKxg.ini whose [Operator] section says Locked=1 puts\n"
        "the window in operator mode: the job can be run but not changed.\n"
        "\n"
        "Options\n"
        "  --lang en|zh           the language of captions, menus and dialogs (default:\n"
        "                         the system locale; message-log lines stay as they are)\n"
        "  --version              print the version and end\n"
        "  --help, -h             show this text\n"
        "  --                     what follows is the project file, even if it begins\n"
        "                         with --\n");
}
