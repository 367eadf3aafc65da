#include "CliHost.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/PortListing.h"

namespace kx::cli {

namespace {

void WriteLine(std::FILE* stream, const std::string& prefix, const std::string& text) {
    std::fwrite(prefix.data(), 1, prefix.size(), stream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void CliHost::MessageBox(const std::string& text) {
    ++messageBoxes_;
    WriteLine(stderr, "kxcli: ", text);
}

void CliHost::ErrorBox(const std::string& text) {
    ++errorBoxes_;
    lastErrorBox_ = text;
    WriteLine(stderr, "kxcli: error: ", text);
}

std::tm CliHost::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void CliHost::SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<std::string> CliHost::UsableSerialPorts() { return kx::UsableSerialPorts(); }

void CliHost::OnLogLine(const std::string& line) {
    WriteLine(stdout, "", line);
    if (logListener) logListener(line);
}

std::optional<std::string> CliHost::AskBinaryOffset(const std::string& initialText) {
    return offsetAnswer ? *offsetAnswer : initialText;
}

std::optional<std::pair<std::string, std::string>> CliHost::AskReadAddress(
    const std::string& addressText, const std::string& countText) {
    if (readAddressAnswer) return readAddressAnswer;
    return std::make_pair(addressText, countText);
}

}  // namespace kx::cli
