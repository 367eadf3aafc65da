#include "platform/QtSerialPort.h"

#include <QByteArray>
#include <QString>
#include <algorithm>

#include "platform/LowLatency.h"
#include "platform/PortListing.h"

namespace kx {

namespace {

// The receive path copes with any chunk size, but modest chunks keep each event short and
// match what a serial component hands over per event.
constexpr qsizetype kMaxChunk = 2048;

// QSerialPort tells a missing device apart, but reports a port held by another program and
// one the operator may not open alike (PermissionError); the device itself is asked which.
PortOpenFailure FailureOf(QSerialPort::SerialPortError error, const std::string& name) {
    if (error == QSerialPort::DeviceNotFoundError) return PortOpenFailure::Missing;
    switch (ProbeSerialDevice(name)) {
        case DeviceAccess::Missing:
            return PortOpenFailure::Missing;
        case DeviceAccess::NoPermission:
            return PortOpenFailure::NoPermission;
        case DeviceAccess::Busy:
            return PortOpenFailure::Busy;
        case DeviceAccess::Free:
            break;
    }
    return error == QSerialPort::PermissionError ? PortOpenFailure::Busy : PortOpenFailure::Unknown;
}

}  // namespace

QtSerialPort::QtSerialPort(int channel, QObject* parent) : QObject(parent), channel_(channel) {
    port_.setBaudRate(1000000);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::TwoStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::OnError);
}

QtSerialPort::~QtSerialPort() {
    // The sink may already be gone; nothing that closing raises may reach it.
    port_.disconnect(this);
    sink_ = nullptr;
    Close();
}

bool QtSerialPort::Open(const std::string& name) {
    Close();
    port_.setPortName(QString::fromStdString(name));
    if (!port_.open(QIODevice::ReadWrite)) {
        openFailure_ = FailureOf(port_.error(), name);
        port_.clearError();
        return false;
    }
    openFailure_ = PortOpenFailure::Unknown;
    ++generation_;
#ifndef _WIN32
    // Replies are short and each one holds up the next request, so received bytes must not
    // wait in the adapter. Whether the driver agrees changes nothing else.
    RequestLowLatency(port_.handle());
#endif
    // Without flow control both lines stay low. Pseudo-terminals have no modem lines and
    // answer with UnsupportedOperationError, which OnError ignores.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    // Bytes the far side wrote before the open would otherwise be delivered as the first
    // receive event and look like a reply to the first request.
    port_.clear(QSerialPort::Input);
    port_.clearError();
    return true;
}

void QtSerialPort::Close() {
    if (port_.isOpen() && !closing_) {
        closing_ = true;
        port_.close();
        closing_ = false;
        ++generation_;
    }
}

bool QtSerialPort::IsOpen() const { return port_.isOpen(); }

bool QtSerialPort::Write(const std::uint8_t* data, std::size_t n) {
    if (!port_.isOpen() || n == 0 || data == nullptr) return false;
    if (trace_ != nullptr) trace_->Note(channel_, PortTrace::Kind::Handed, n);
    const auto size = static_cast<qint64>(n);
    const bool queueEmpty = port_.bytesToWrite() == 0;
    if (port_.write(reinterpret_cast<const char*>(data), size) != size) return false;
#ifndef _WIN32
    // QSerialPort only queues the bytes and writes them when its event loop next runs; every
    // request holds up its unit until it is on the line, so it goes to the device now, as
    // far as the device takes it without blocking. The rest, and bytes behind others still
    // queued, leave from the event loop as before.
    if (queueEmpty && TakesBytesNow(port_.handle())) {
        writing_ = true;
        port_.flush();
        writing_ = false;
    }
#else
    (void)queueEmpty;
#endif
    if (trace_ != nullptr)
        trace_->Note(channel_, PortTrace::Kind::Written,
                     n - std::min(n, static_cast<std::size_t>(port_.bytesToWrite())));
    return true;
}

std::size_t QtSerialPort::BytesToWrite() const {
    return port_.isOpen() ? static_cast<std::size_t>(port_.bytesToWrite()) : 0u;
}

void QtSerialPort::OnReadyRead() {
    const QByteArray bytes = port_.readAll();
    if (trace_ != nullptr)
        trace_->Note(channel_, PortTrace::Kind::Received, static_cast<std::size_t>(bytes.size()));
    if (sink_ == nullptr) return;
    // The sink may close (and even reopen) the port while handling a chunk; what was read
    // before that belongs to the old connection and is dropped.
    const unsigned generation = generation_;
    for (qsizetype at = 0; at < bytes.size() && generation == generation_; at += kMaxChunk) {
        const qsizetype n = std::min(kMaxChunk, bytes.size() - at);
        sink_->OnReceiveData(channel_,
                             reinterpret_cast<const std::uint8_t*>(bytes.constData() + at),
                             static_cast<std::size_t>(n));
    }
}

void QtSerialPort::OnError(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::ReadError:
        case QSerialPort::ResourceError:
        case QSerialPort::WriteError:
            // The device went away. QSerialPort keeps raising the error from its notifiers
            // until the port is closed, so it is closed here, before the sink hears of it.
            if (!port_.isOpen() || closing_) return;
            if (writing_) {
                // Raised by a write the core is making in the middle of its step: the hang-up
                // reaches it from the event loop, as every other port event does.
                const unsigned generation = generation_;
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, error] {
                        if (generation == generation_) OnError(error);
                    },
                    Qt::QueuedConnection);
                return;
            }
            Close();
            port_.clearError();
            if (sink_ != nullptr) sink_->OnRequestHangup(channel_);
            return;
        default:
            // UnsupportedOperationError (modem lines of a pseudo-terminal), open failures
            // (reported through Open's result) and the rest are no hang-up. Qt 6 reports no
            // parity, framing or break errors, so OnReceiveError has no source here.
            return;
    }
}

}  // namespace kx
