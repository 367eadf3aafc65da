// Running kxcli and kxsim as programs from real-I/O tests, each with a time limit, so that a
// test never hangs: a kxcli that does not end is killed and reported unfinished, and kxsim
// stops by itself after two minutes even if the test never gets to stop it.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kx::test {

struct KxcliRun {
    bool finished = false;
    int exitCode = -1;
    std::vector<std::string> out;  // stdout lines
    std::string err;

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
};

inline KxcliRun RunKxcli(const QStringList& args, const QString& extraPorts = {},
                         int limitMs = 60000) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVEX_EXTRA_PORTS", extraPorts);
    process.setProcessEnvironment(env);
    process.start(KXCLI_PATH, args);
    KxcliRun run;
    if (!process.waitForStarted(10000)) return run;
    run.finished = process.waitForFinished(limitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    for (const QString& line : lines) run.out.push_back(line.toStdString());
    run.err = process.readAllStandardError().toStdString();
    return run;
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

}  // namespace kx::test
