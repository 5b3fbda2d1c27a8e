// A COM port over termios, standing in for the Windows communications functions.
// "COMn" maps to a device through the registry: the REG_SZ value "COMn" of
// HKEY_LOCAL_MACHINE\Hardware\DeviceMap\SerialPorts, else /dev/ttyS(n-1).
// The port is opened exclusively (TIOCEXCL, and flock so that root is kept out too),
// raw, without flow control. Modem lines a device lacks (a pseudo-terminal has none)
// are left alone. Left out: input/output queue sizes (the kernel's are used), break,
// and the comm event mask (PortWatcher reports events instead).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::serial {

inline constexpr std::string_view kPortMapKey = "Hardware\\DeviceMap\\SerialPorts";

// The device of "COMn"; empty for n < 1 or a registry value that is not an absolute path.
std::string devicePath(int comNumber);

// A mode text "baud,parity,data,stop" as in "19200,n,8,1" (parity n, e, o).
struct Mode {
    std::uint32_t baud = 0;
    char parity = 'n';
    int dataBits = 8;
    int stopBits = 1;
};
std::optional<Mode> parseMode(std::string_view text);

// The output rate set on terminal `fd` (on a pseudo-terminal master: on its slave), also
// a rate set through BOTHER, which the C library's termios cannot report; 0 on failure.
std::uint32_t lineSpeed(int fd);

class ComPort {
public:
    ComPort() = default;
    ~ComPort() { close(); }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // 0 or an errno value (EBUSY when another holder has the port).
    int open(int comNumber);
    int openPath(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Applies speed (any rate; those without a Bxxx constant through BOTHER), parity,
    // data and stop bits, raw input and output, no flow control. 0 or an errno value.
    // A pseudo-terminal refuses parity (it has no line to carry it); there the mode is
    // applied without it.
    int setMode(const Mode& mode);
    void setDtr(bool on);
    void setRts(bool on);
    // RTS high while data is being transmitted (raised by write, dropped by checkTxEmpty).
    void setRtsToggle(bool on) { rtsToggle_ = on; }
    int purge();

    // What has arrived, up to `size` bytes; never waits.
    std::size_t read(std::uint8_t* buffer, std::size_t size);
    // Writes all bytes unless `timeout` passes first; the bytes written.
    std::size_t write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);
    // True when the transmit queue is empty.
    bool checkTxEmpty();

private:
    void modemLine(int bit, bool on);

    int fd_ = -1;
    std::string path_;
    bool rtsToggle_ = false;
};

}  // namespace kv::serial
