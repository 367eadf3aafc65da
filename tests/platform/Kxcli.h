// Running kxcli and kxsim as programs from real-I/O tests, each with a time limit, so that a
// test never hangs: a kxcli that does not end is killed and reported unfinished, and kxsim
// stops by itself after two minutes even if the test never gets to stop it. The fixture
// KxcliUnitsTest gives each test a start directory with an image file and the summary.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Pty.h"

namespace kx::test {

struct KxcliRun {
    bool finished = false;
    int exitCode = -1;
    std::vector<std::string> out;  // stdout lines
    std::string rawOut;            // stdout byte for byte
    std::string err;
    std::string tty;  // what reached the terminal given as stderr

    bool OutHas(const std::string& text) const {
        return std::any_of(out.begin(), out.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    std::size_t OutCount(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(
            out.begin(), out.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    // The stdout lines as bytes, without the empty rest after the last newline.
    std::vector<std::string> RawLines() const {
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t at; (at = rawOut.find('\n', from)) != std::string::npos; from = at + 1)
            lines.push_back(rawOut.substr(from, at - from));
        if (from < rawOut.size()) lines.push_back(rawOut.substr(from));
        return lines;
    }
};

struct KxcliSetup {
    QString extraPorts;
    int limitMs = 60000;
    // A terminal for stderr instead of a pipe; the test holds its master side.
    Pty* stderrTty = nullptr;
    // More of kxcli's environment, "NAME=VALUE" each.
    QStringList env;
};

inline KxcliRun RunKxcli(const QStringList& args, const KxcliSetup& setup) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVEX_EXTRA_PORTS", setup.extraPorts);
    for (const QString& entry : setup.env)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    if (setup.stderrTty != nullptr) {
        env.insert("TERM", "xterm");
        process.setStandardErrorFile(QString::fromStdString(setup.stderrTty->path()),
                                     QIODevice::Append);
    }
    process.setProcessEnvironment(env);
    process.start(KXCLI_PATH, args);
    KxcliRun run;
    if (!process.waitForStarted(10000)) return run;
    // The terminal is read while kxcli runs, so that a full terminal never stops it.
    std::vector<std::uint8_t> tty;
    QDeadlineTimer deadline(setup.limitMs);
    while (!run.finished && !deadline.hasExpired()) {
        run.finished = process.waitForFinished(setup.stderrTty != nullptr ? 20 : 200) ||
                       process.state() == QProcess::NotRunning;
        if (setup.stderrTty != nullptr) setup.stderrTty->ReadAvailable(tty);
    }
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    if (setup.stderrTty != nullptr) setup.stderrTty->ReadAvailable(tty);
    run.tty.assign(tty.begin(), tty.end());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.rawOut = process.readAllStandardOutput().toStdString();
    const QStringList lines = QString::fromStdString(run.rawOut).split('\n');
    for (const QString& line : lines) run.out.push_back(line.toStdString());
    run.err = process.readAllStandardError().toStdString();
    return run;
}

inline KxcliRun RunKxcli(const QStringList& args, const QString& extraPorts = {},
                         int limitMs = 60000) {
    return RunKxcli(args, KxcliSetup{extraPorts, limitMs, nullptr, {}});
}

#ifdef KXSIM_PATH
// kxsim with its units bound to channels 1 … N through a ConfigKxg.ini in dir.
class SimUnits {
  public:
    SimUnits(int units, const QString& dir, const QStringList& extra = {}) : units_(units) {
        QStringList args{"--units", QString::number(units), "--write-ini", dir, "--seconds", "120"};
        args += extra;
        process_.start(KXSIM_PATH, args);
        if (!process_.waitForStarted(10000)) return;
        // The paths are printed once the settings file is written.
        QByteArray out;
        QDeadlineTimer deadline(10000);
        while (out.count('\n') < units && !deadline.hasExpired() &&
               process_.state() == QProcess::Running) {
            process_.waitForReadyRead(200);
            out += process_.readAllStandardOutput();
        }
        for (const QByteArray& line : out.split('\n'))
            if (!line.isEmpty()) paths_.push_back(line.toStdString());
    }
    ~SimUnits() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    SimUnits(const SimUnits&) = delete;
    SimUnits& operator=(const SimUnits&) = delete;

    bool ok() const { return static_cast<int>(paths_.size()) == units_; }
    const std::vector<std::string>& paths() const { return paths_; }

  private:
    int units_;
    QProcess process_;
    std::vector<std::string> paths_;
};
#endif

// Intel HEX of data at address, 16 bytes a record, with the end record.
inline void WriteIntelHex(const std::string& path, std::uint16_t address,
                          const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < data.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, data.size() - at);
        const unsigned a = address + static_cast<unsigned>(at);
        std::vector<std::uint8_t> record{static_cast<std::uint8_t>(n),
                                         static_cast<std::uint8_t>(a >> 8),
                                         static_cast<std::uint8_t>(a), 0};
        record.insert(record.end(), data.begin() + static_cast<long>(at),
                      data.begin() + static_cast<long>(at + n));
        unsigned sum = 0;
        for (std::uint8_t b : record) sum += b;
        record.push_back(static_cast<std::uint8_t>(-sum));
        out << ':';
        for (std::uint8_t b : record) {
            static const char* const kDigits = "0123456789ABCDEF";
            out << kDigits[b >> 4] << kDigits[b & 15];
        }
        out << "\n";
    }
    out << ":00000001FF\n";
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pattern that no blank or erased chip holds.
inline std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

// Programmed at 0x0100 of an FU6812L (16 KiB flash).
constexpr std::uint16_t kImageAt = 0x0100;
constexpr std::size_t kImageLength = 1500;

// A start directory holding image.hex (the pattern at kImageAt); kxcli runs there with
// --json summary.json.
class KxcliUnitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        WriteIntelHex(Path("image.hex"), kImageAt, Pattern(kImageLength));
    }
    std::string Path(const std::string& name) const {
        return (std::filesystem::path(dir_.path().toStdString()) / name).string();
    }
    // "@DIR" in args stands for the start directory. The settings file binds the units to
    // channels; the off-line start lists the ports afresh and finds them through extraPorts.
    KxcliRun Run(QStringList args, const QString& extraPorts = {}) const {
        KxcliSetup setup;
        setup.extraPorts = extraPorts;
        return Run(std::move(args), setup);
    }
    KxcliRun Run(QStringList args, const KxcliSetup& setup) const {
        args.replaceInStrings("@DIR", dir_.path());
        return RunKxcli(
            QStringList{"--dir", dir_.path(), "--json", dir_.path() + "/summary.json"} + args,
            setup);
    }
    QJsonObject Summary() const {
        QFile file(QString::fromStdString(Path("summary.json")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // The summary's entry of a channel, empty when the channel is not in it.
    QJsonObject ChannelEntry(int channel) const {
        for (const QJsonValue& v : Summary()["channels"].toArray())
            if (v.toObject()["channel"].toInt() == channel) return v.toObject();
        return {};
    }

    QTemporaryDir dir_;
};

}  // namespace kx::test
