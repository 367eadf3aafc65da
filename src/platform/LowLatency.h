// Low-latency mode of a USB serial adapter's driver (Linux).
//
// USB serial bridges hold received bytes until a packet fills or their latency timer runs
// out (FTDI: 16 ms by default) before passing them on. Every reply of the request/reply
// protocol would wait out that timer; in low-latency mode the driver passes bytes on at once
// (the FTDI driver sets its latency timer to 1 ms).
#pragma once

namespace kx {

#ifndef _WIN32
// Asks the driver of the open serial device fd for low-latency mode; true when the driver
// has it on afterwards. Devices without the setting (pseudo-terminals, some bridges) refuse,
// and are left exactly as they were; errno is kept.
bool RequestLowLatency(int fd);

// Whether the driver takes bytes now: a write to fd would not fail with EAGAIN. (QSerialPort
// reports EAGAIN as a resource error, the error of a device that went away.)
bool TakesBytesNow(int fd);
#endif

}  // namespace kx
