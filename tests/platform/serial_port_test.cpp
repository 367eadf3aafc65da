// The Qt serial adapter over real pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Pty.h"
#include "platform/LowLatency.h"
#include "platform/QtSerialPort.h"

namespace kx {
namespace {

constexpr int kWaitMs = 5000;  // upper bound only; every wait ends as soon as its condition holds

struct RecordingSink : PortEvents {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> chunks;
    int receiveErrors = 0;
    std::vector<int> hangups;
    QtSerialPort* closeOnData = nullptr;

    void OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) override {
        chunks.emplace_back(channel, std::vector<std::uint8_t>(data, data + n));
        if (closeOnData != nullptr) closeOnData->Close();
    }
    void OnReceiveError(int) override { ++receiveErrors; }
    void OnRequestHangup(int channel) override { hangups.push_back(channel); }

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> all;
        for (const auto& chunk : chunks)
            all.insert(all.end(), chunk.second.begin(), chunk.second.end());
        return all;
    }
};

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

class QtSerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        port.SetSink(&sink);
    }

    test::Pty pty;
    RecordingSink sink;
    QtSerialPort port{3};
};

TEST_F(QtSerialPortTest, DeliversReceivedBytesInChunksOfAtMost2048) {
    ASSERT_TRUE(port.Open(pty.path()));
    const std::vector<std::uint8_t> sent = Pattern(10000);
    ASSERT_TRUE(pty.Write(sent));

    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.Bytes().size() >= sent.size(); }, kWaitMs));
    EXPECT_EQ(sink.Bytes(), sent);
    for (const auto& [channel, bytes] : sink.chunks) {
        EXPECT_EQ(channel, 3);
        EXPECT_LE(bytes.size(), 2048u);
        EXPECT_FALSE(bytes.empty());
    }
    // Modem lines that a pseudo-terminal lacks are no reason to give up the port.
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(sink.hangups.empty());
    EXPECT_EQ(sink.receiveErrors, 0);
}

TEST_F(QtSerialPortTest, WrittenBytesReachTheFarSide) {
    ASSERT_TRUE(port.Open(pty.path()));
    const std::vector<std::uint8_t> frame = {0xC0, 0xA3, 0xA5, 0x35, 0xC0,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<std::uint8_t> block = Pattern(5000);
    ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    ASSERT_TRUE(port.Write(block.data(), block.size()));

    std::vector<std::uint8_t> expected = frame;
    expected.insert(expected.end(), block.begin(), block.end());
    std::vector<std::uint8_t> received;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            pty.ReadAvailable(received);
            return received.size() >= expected.size();
        },
        kWaitMs));
    EXPECT_EQ(received, expected);
}

// A unit waits for the whole request before it answers: the bytes are on the device when
// Write returns, not when the event loop next runs.
TEST_F(QtSerialPortTest, WrittenBytesAreOnTheDeviceWhenWriteReturns) {
    ASSERT_TRUE(port.Open(pty.path()));
    const std::vector<std::uint8_t> frame = {0xC0, 0xA3, 0xA5, 0x35, 0xC0,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    std::vector<std::uint8_t> received;
    EXPECT_TRUE(pty.ReadAtLeast(received, frame.size(), kWaitMs));  // no event loop turns
    EXPECT_EQ(received, frame);
    EXPECT_EQ(port.BytesToWrite(), 0u);
}

// A write that finds the device gone happens inside the core's step; the hang-up comes
// afterwards from the event loop, once, and closes the port.
TEST_F(QtSerialPortTest, WriteToAVanishedDeviceTellsTheHangupFromTheEventLoop) {
    ASSERT_TRUE(port.Open(pty.path()));
    pty.CloseMaster();
    const std::vector<std::uint8_t> frame = {0xC0, 0xA3, 0xA5, 0x35, 0xC0};
    port.Write(frame.data(), frame.size());
    EXPECT_TRUE(sink.hangups.empty());

    EXPECT_TRUE(QTest::qWaitFor([&] { return !sink.hangups.empty(); }, kWaitMs));
    QTest::qWait(100);
    EXPECT_EQ(sink.hangups, std::vector<int>{3});
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(QtSerialPortTest, BytesWrittenBeforeTheOpenAreNotDelivered) {
    ASSERT_TRUE(pty.Write({0x11, 0x22, 0x33, 0xC0}));
    ASSERT_TRUE(port.Open(pty.path()));
    ASSERT_TRUE(pty.Write({0x5A}));

    EXPECT_TRUE(QTest::qWaitFor([&] { return !sink.chunks.empty(); }, kWaitMs));
    EXPECT_EQ(sink.Bytes(), std::vector<std::uint8_t>{0x5A});
}

TEST_F(QtSerialPortTest, FarSideGoingAwayRaisesOneHangupAndClosesThePort) {
    ASSERT_TRUE(port.Open(pty.path()));
    pty.CloseMaster();

    EXPECT_TRUE(QTest::qWaitFor([&] { return !sink.hangups.empty(); }, kWaitMs));
    // Keep the event loop turning for a while: a port left open would raise the error again.
    QTest::qWait(100);
    EXPECT_EQ(sink.hangups, std::vector<int>{3});
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(sink.receiveErrors, 0);
}

TEST_F(QtSerialPortTest, SinkClosingThePortStopsDeliveryOfTheRest) {
    ASSERT_TRUE(port.Open(pty.path()));
    sink.closeOnData = &port;
    ASSERT_TRUE(pty.Write(Pattern(6000)));

    EXPECT_TRUE(QTest::qWaitFor([&] { return !sink.chunks.empty(); }, kWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(sink.chunks.size(), 1u);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(sink.hangups.empty());
}

TEST_F(QtSerialPortTest, RefusesWhatCannotBeDone) {
    const std::uint8_t byte = 0xC0;
    EXPECT_FALSE(port.Write(&byte, 1)) << "write on a closed port";
    EXPECT_FALSE(port.Open("/dev/no-such-serial-device"));
    EXPECT_FALSE(port.IsOpen());

    ASSERT_TRUE(port.Open(pty.path()));
    EXPECT_FALSE(port.Write(&byte, 0)) << "empty write";
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Write(&byte, 1)) << "write after close";
    port.Close();  // closing twice is harmless
    EXPECT_TRUE(sink.hangups.empty());
}

TEST_F(QtSerialPortTest, ReopensAfterClose) {
    ASSERT_TRUE(port.Open(pty.path()));
    port.Close();
    ASSERT_TRUE(port.Open(pty.path()));
    ASSERT_TRUE(pty.Write({0x01, 0x02}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.Bytes().size() >= 2; }, kWaitMs));
    EXPECT_EQ(sink.Bytes(), (std::vector<std::uint8_t>{0x01, 0x02}));
}

// A pseudo-terminal has no low-latency setting: the request fails, and leaves the device's
// line settings and the caller's errno as they were.
TEST(LowLatency, RefusedHarmlesslyByDevicesWithoutTheSetting) {
    test::Pty pty;
    ASSERT_TRUE(pty.ok());
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    errno = EINTR;
    EXPECT_FALSE(RequestLowLatency(fd));
    EXPECT_EQ(errno, EINTR);
    termios after{};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    ::close(fd);

    EXPECT_FALSE(RequestLowLatency(-1));
}

}  // namespace
}  // namespace kx
