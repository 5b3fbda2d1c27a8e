/*
 * Turns a baud code and configuration word into a mode string, opens the port with it and runs the
 * watcher that reports its events. Open works in steps, each with its own status, and starts the
 * watcher last, so the handler first runs on a configured port.
 */
#include "df1/COM_Port_Object.h"

namespace kv::df1 {

const char* BaudText(std::uint8_t baudCode)
{
    static constexpr const char* kTexts[] = {"300", "1200", "2400", "4800", "9600", "19200",
                                             "57600", "115200", nullptr, "38400", "14400"};
    return baudCode < std::size(kTexts) ? kTexts[baudCode] : nullptr;
}

std::string ModeText(std::uint8_t baudCode, std::uint32_t configWord)
{
    const char* baud = BaudText(baudCode);
    if (!baud)
        return {};
    // Even wins when both parity bits are set; with neither, the parity is 'n'.
    char parity = (configWord & kCfgEven) ? 'e' : (configWord & kCfgOdd) ? 'o' : 'n';
    return std::string(baud) + "," + parity + ",8," + ((configWord & kCfgOneStop) ? "1" : "2");
}

int CheckCOMport(int port)
{
    kv::serial::ComPort probe;
    return probe.open(port) == 0 ? 1 : 0;
}

int COM_Port_Object::Open(int port, std::uint8_t baudCode, std::uint32_t configWord, Handler handler)
{
    Close();
    if (port_.open(port) != 0)
        return 2;
    // A port whose set-up fails is closed again, so that no half-made port counts as open.
    auto fail = [this](int status) {
        port_.close();
        return status;
    };
    auto mode = kv::serial::parseMode(ModeText(baudCode, configWord));
    if (!mode)
        return fail(3);
    if (port_.setMode(*mode) != 0)
        return fail(4);
    port_.setDtr(false);
    port_.setRtsToggle(true);
    port_.setRts(false);
    if (port_.purge() != 0)
        return fail(8);
    if (!watcher_.start(port_, std::move(handler)))
        return fail(5);
    return 0;
}

void COM_Port_Object::Close()
{
    // The watcher stops before the port is purged and closed, because its handler may still be
    // reading from the port.
    watcher_.stop();
    if (port_.isOpen())
        port_.purge();
    port_.close();
}

std::size_t COM_Port_Object::WriteCOMport(const std::uint8_t* buffer, std::size_t count)
{
    // A 100-byte write may take up to 4100 ms.
    std::size_t written = port_.write(buffer, count, std::chrono::milliseconds(4000 + count));
    watcher_.watchTxEmpty();
    return written;
}

}  // namespace kv::df1
