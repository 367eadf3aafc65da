// The serial port of one channel on QSerialPort: 1,000,000 baud 8N2, no flow control.
// Received bytes, line errors and a vanished device are delivered to a PortEvents sink
// (the core) on the main thread.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <string>

#include "host/Host.h"
#include "platform/PortTrace.h"

namespace kx {

class QtSerialPort : public QObject, public SerialPort {
    Q_OBJECT
  public:
    explicit QtSerialPort(int channel, QObject* parent = nullptr);
    ~QtSerialPort() override;
    // Where this port's events go; may be set after construction (the core is built
    // with the ports it uses).
    void SetSink(PortEvents* sink) { sink_ = sink; }

    bool Open(const std::string& name) override;
    void Close() override;
    bool IsOpen() const override;
    bool Write(const std::uint8_t* data, std::size_t n) override;
    std::size_t BytesToWrite() const override;
    PortOpenFailure OpenFailure() const override { return openFailure_; }

  private:
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);

    int channel_;
    QSerialPort port_;
    PortEvents* sink_ = nullptr;
    unsigned generation_ = 0;  // grows with every open and close
    bool closing_ = false;     // errors raised while closing are no hang-up
    bool writing_ = false;     // inside Write: a hang-up is told later, from the event loop
    PortOpenFailure openFailure_ = PortOpenFailure::Unknown;
    PortTrace* trace_ = PortTrace::Active();  // nullptr unless KX_TRACE is set
};

}  // namespace kx
