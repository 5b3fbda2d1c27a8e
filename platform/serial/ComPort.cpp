/*
 * Drives a serial port through termios on a non-blocking descriptor. A port number is turned into
 * a device path, openPath claims the device, and setMode then applies the line settings; the other
 * calls work on the same fd_, which is negative once closed. With rtsToggle_ set, write raises RTS
 * and only a later checkTxEmpty drops it, so the caller must keep polling that method after a
 * write.
 */
#include "platform/serial/ComPort.h"

#include "platform/registry/Registry.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace kv::serial {

// Sets a rate without a Bxxx constant; in its own file because the kernel's termios2
// header cannot share a translation unit with <termios.h>.
int setCustomSpeed(int fd, std::uint32_t baud);

namespace {

speed_t standardSpeed(std::uint32_t baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool isPseudoTerminal(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

}  // namespace

std::string devicePath(int comNumber)
{
    if (comNumber < 1)
        return {};
    std::string name = "COM" + std::to_string(comNumber);
    kv::registry::Key key;
    std::string path;
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, kPortMapKey, key) == kv::registry::ERROR_SUCCESS &&
        key.getString(name, path) == kv::registry::ERROR_SUCCESS) {
        // A mapping that is present but unusable ends the search; falling back would open a
        // different device from the one configured. PATH_MAX counts the terminating null, hence
        // the >=.
        if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX)
            return {};
        return path;
    }
    // COM numbers start at 1 and ttyS numbers at 0, so COM3 is /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::optional<Mode> parseMode(std::string_view text)
{
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i) {
        std::size_t comma = text.find(',');
        // A comma must follow each of the first three parts and must not follow the fourth, so
        // 9600,n,8 and 9600,n,8,1,x both fail.
        if ((comma == std::string_view::npos) != (i == 3))
            return std::nullopt;
        parts[i] = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    Mode mode;
    auto number = [](std::string_view s, auto& out) {
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // from_chars stops at the first character it cannot use, so the end is checked too: 8x
        // would otherwise pass as 8.
        return ec == std::errc() && end == s.data() + s.size();
    };
    if (!number(parts[0], mode.baud) || mode.baud == 0 || parts[1].size() != 1 ||
        !number(parts[2], mode.dataBits) || !number(parts[3], mode.stopBits))
        return std::nullopt;
    mode.parity = static_cast<char>(parts[1][0] | 0x20);
    if ((mode.parity != 'n' && mode.parity != 'e' && mode.parity != 'o') || mode.dataBits < 5 ||
        mode.dataBits > 8 || (mode.stopBits != 1 && mode.stopBits != 2))
        return std::nullopt;
    return mode;
}

int ComPort::open(int comNumber)
{
    std::string path = devicePath(comNumber);
    return path.empty() ? ENOENT : openPath(path);
}

int ComPort::openPath(const std::string& path)
{
    close();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (!isatty(fd)) {
        ::close(fd);
        return ENOTTY;
    }
    // Two claims: flock turns away others that also lock the device, and TIOCEXCL refuses further
    // opens by unprivileged processes.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    path_ = path;
    return 0;
}

void ComPort::close()
{
    if (fd_ < 0)
        return;
    // The exclusive flag belongs to the terminal and not to the descriptor, so it is cleared while
    // fd_ is still open.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

int ComPort::setMode(const Mode& mode)
{
    termios t{};
    if (tcgetattr(fd_, &t) != 0)
        return errno;
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNBRK | BRKINT);
    t.c_iflag |= IGNBRK;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
    // dataBits must be 5 to 8, as parseMode ensures; 8 picks kSize[3], which is CS8. Any other
    // number would index outside the table.
    t.c_cflag |= kSize[mode.dataBits - 5];
    if (mode.stopBits == 2)
        t.c_cflag |= CSTOPB;
    if (mode.parity != 'n')
        t.c_cflag |= PARENB | (mode.parity == 'o' ? PARODD : 0);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = standardSpeed(mode.baud);
    // B0 marks a rate without a constant. Passed on, it would request a hang-up, so t keeps its
    // old speed and setCustomSpeed sets the rate last, after tcsetattr has written t.
    if (speed != B0)
        cfsetspeed(&t, speed);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        // A pseudo-terminal has no physical line to carry parity, so when it refuses the setting,
        // parity is dropped and the rest applied. A refusal by another device is returned.
        if (errno != EINVAL || !(t.c_cflag & PARENB) || !isPseudoTerminal(fd_))
            return errno;
        t.c_cflag &= ~(PARENB | PARODD);
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            return errno;
    }
    return speed == B0 ? setCustomSpeed(fd_, mode.baud) : 0;
}

void ComPort::modemLine(int bit, bool on)
{
    // A device without modem lines refuses this; there is nothing to set then.
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void ComPort::setDtr(bool on) { modemLine(TIOCM_DTR, on); }
void ComPort::setRts(bool on) { modemLine(TIOCM_RTS, on); }

int ComPort::purge() { return tcflush(fd_, TCIOFLUSH) == 0 ? 0 : errno; }

std::size_t ComPort::read(std::uint8_t* buffer, std::size_t size)
{
    ssize_t n = ::read(fd_, buffer, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t ComPort::write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout)
{
    if (rtsToggle_)
        setRts(true);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        // A full queue or an interrupted call leads here. The deadline is fixed before the loop,
        // so all retries share one timeout; with a timeout of 0, writing stops as soon as the
        // device takes no more.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX))) < 0 && errno != EINTR)
            break;
    }
    return done;
}

bool ComPort::checkTxEmpty()
{
    int queued = 0;
    // If the count cannot be read, the queue is taken as empty, so RTS does not stay raised.
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0)
        return false;
    if (rtsToggle_)
        setRts(false);
    return true;
}

}  // namespace kv::serial
