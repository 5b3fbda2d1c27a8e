// The DTL entry points of the DF1 library: argument and state checks, then the link layer.
#include "common/dtl/Dtl.h"

#include "df1/DF1FDX_LinkLayer.h"
#include "df1/StatusTable.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using kv::df1::DF1FDX_LinkLayer;

// What the version resource of the library holds.
constexpr const char* kInternalName = "WZDF1F32.DLL";
// versionText cuts this at its last dot, so it must contain one; the leading space shows up in the
// result.
constexpr const char* kFileVersion = " 1.99.04.00";
constexpr const char* kFileDescription = "32-bit Windows DF1 Driver Library";

// The library's application object: its link layer and the process-wide flags.
struct C_DF1FDX_DLL {
    DF1FDX_LinkLayer m_LinkLayer;
    bool initialised = false;
    // Implies initialised: DTL_C_CONNECT tests that flag before setting this one, and DTL_UNINIT
    // clears both.
    bool connected = false;
    // One flag for both kinds of unsolicited handler, so registering one kind blocks the other.
    bool handlerSet = false;
    // Tells DTL_MAKE_REPLY where CMD stands in a packet: at offset 0 when true, at offset 4 when
    // false.
    bool driverOpenLayout = false;
};

// The object is built on the first call and shared by the entry points, so loading the library
// does not construct the link layer.
C_DF1FDX_DLL& theApp()
{
    static C_DF1FDX_DLL app;
    return app;
}

// Copies at most size - 1 characters and always terminates what it writes: with size 5, "Operation
// Successful" becomes "Oper". A null buffer or a size below 1 leaves the memory untouched.
void copyCut(const std::string& text, char* buffer, std::int32_t size)
{
    if (!buffer || size <= 0)
        return;
    // The size check above has to come first, since subtracting 1 from an unsigned 0 would wrap to
    // a huge length.
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::string versionText()
{
    std::string version = kFileVersion;
    version.erase(version.rfind('.'));
    return std::string(kInternalName) + " -- " + version + "\n" + kFileDescription;
}

// The offset counts bytes from the start of the address block, and which offsets mean something
// depends on its atype. memcpy reads the value in the machine's byte order without asking for
// alignment.
std::uint16_t readU16(const DTSA_TYPE* dtsa, std::size_t offset)
{
    std::uint16_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(dtsa) + offset, sizeof v);
    return v;
}

std::uint32_t readU32(const DTSA_TYPE* dtsa, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(dtsa) + offset, sizeof v);
    return v;
}

std::uint8_t readU8(const DTSA_TYPE* dtsa, std::size_t offset)
{
    return reinterpret_cast<const std::uint8_t*>(dtsa)[offset];
}

// Shared by both message calls. The state is checked before the arguments, so a library that is
// not initialised answers DTL_E_NOINIT even when pointers are null. Null data is accepted with
// length 0.
std::int32_t transaction(const DTSA_TYPE* dtsa, bool anyType, std::uint32_t command, const std::uint8_t* data,
                         std::uint32_t length, std::uint8_t* reply, std::uint32_t* replyLength,
                         std::int32_t* status, std::uint32_t timeout)
{
    C_DF1FDX_DLL& app = theApp();
    if (!app.initialised)
        return DTL_E_NOINIT;
    if (!app.connected)
        return DTL_E_NOTCONNECT;
    if (!dtsa || !reply || !replyLength || !status || (length && !data))
        return DTL_E_BAD_DTSA_TYPE;
    kv::df1::PcccRequest request;
    std::uint32_t type = dtsa->atype;
    // A serial address carries its own port, 16 bits at offset 12, and its station in byte 20. A
    // station address has the station in byte 8 and no port, so the link layer's current port is
    // used; it passes only with anyType.
    if (type == DTL_DTSA_SERIAL) {
        request.port = readU16(dtsa, 12);
        request.station = readU8(dtsa, 20);
    } else if (!anyType) {
        return DTL_E_BAD_DTSA_TYPE;
    } else if (type == DTL_DTSA_STATION) {
        request.port = app.m_LinkLayer.CurrentPort();
        request.station = readU8(dtsa, 8);
    }
    // Only the low byte of the command is kept: 0x10F would become 0x0F.
    request.command = static_cast<std::uint8_t>(command);
    request.data = data;
    request.length = length;
    request.timeoutMs = timeout;
    return app.m_LinkLayer.Transact(request, reply, *replyLength, *status);
}

}  // namespace

extern "C" {

// A second call gives DTL_E_NOREINIT until DTL_UNINIT has run.
int32_t DTL_INIT(uint32_t)
{
    C_DF1FDX_DLL& app = theApp();
    if (app.initialised)
        return DTL_E_NOREINIT;
    app.initialised = true;
    return DTL_SUCCESS;
}

int32_t DTL_INIT_QSI_EX(uint32_t reserved, uint32_t, uint32_t) { return DTL_INIT(reserved); }

// Can be called in any state: the two flags are cleared regardless, but the session is closed only
// if the library was initialised, so a second call closes nothing.
void DTL_UNINIT(uint32_t)
{
    C_DF1FDX_DLL& app = theApp();
    app.connected = false;
    app.handlerSet = false;
    if (app.initialised) {
        app.initialised = false;
        app.m_LinkLayer.CloseSession();
    }
}

// Accepts just interface 0 with a null or empty network name. On a refusal neither the callback
// nor the flags change.
int32_t DTL_C_CONNECT(uint32_t niid, const char* networkName, DTL_EVENT_CALLBACK callback)
{
    C_DF1FDX_DLL& app = theApp();
    if (!app.initialised)
        return DTL_E_NOINIT;
    if (app.connected)
        return DTL_E_NORECONN;
    if (niid != 0)
        return DTL_E_BADNIID;
    if (networkName && *networkName)
        return DTL_E_NET_NAME;
    // The callback goes in before the event so that DTL_SESSION_ESTAB is reported with the new
    // callback in place. connected is still false at that moment, so a message call made from
    // inside the callback would get DTL_E_NOTCONNECT.
    app.m_LinkLayer.SetHostCallback(callback);
    app.m_LinkLayer.ReportEvent(DTL_SESSION_ESTAB, 0);
    app.connected = true;
    return DTL_SUCCESS;
}

int32_t DTL_DISCONNECT(uint32_t niid)
{
    C_DF1FDX_DLL& app = theApp();
    if (!app.initialised)
        return DTL_E_NOINIT;
    if (!app.connected)
        return DTL_E_NOTCONNECT;
    if (niid != 0)
        return DTL_E_BADNIID;
    // Both events are reported while the callback is still set; after SetHostCallback(nullptr) the
    // host could no longer be told.
    app.m_LinkLayer.ReportEvent(DTL_EVENT_LED, 0);
    app.m_LinkLayer.ReportEvent(DTL_SESSION_LOST, 0);
    app.m_LinkLayer.CloseSession();
    app.m_LinkLayer.SetHostCallback(nullptr);
    app.m_LinkLayer.ForgetHandlers();
    app.connected = false;
    app.handlerSet = false;
    return DTL_SUCCESS;
}

// The port comes from the last character of the name: "COM3" gives '3' - '0' = 3. A null or empty
// name gives -1 and is refused, as is a character that lands outside 0 to kSettingsPorts - 1.
int32_t DTL_DRIVER_OPEN(uint32_t, const char* driverName, uint32_t)
{
    C_DF1FDX_DLL& app = theApp();
    std::size_t length = driverName ? std::strlen(driverName) : 0;
    int port = length ? driverName[length - 1] - '0' : -1;
    if (port < 0 || port >= kv::df1::kSettingsPorts)
        return DTL_E_BAD_COMPORT;
    app.m_LinkLayer.SetCurrentPort(port);
    app.driverOpenLayout = true;
    // Opening ends in an ordinary connect without a host callback, so DTL_INIT must have been
    // called before, and its state errors come back from here.
    return DTL_C_CONNECT(0, nullptr, nullptr);
}

// The flags are cleared even when the disconnect returns an error, so DTL_MAKE_REPLY goes back to
// the layout with CMD at offset 4.
int32_t DTL_DRIVER_CLOSE(uint32_t, uint32_t)
{
    C_DF1FDX_DLL& app = theApp();
    app.handlerSet = false;
    app.driverOpenLayout = false;
    return DTL_DISCONNECT(0);
}

// On entry *count is the room in entries, on return the number filled. Null entries give 0.
int32_t DTL_DRIVER_LIST_EX(DTL_DRIVER_ENTRY* entries, uint32_t* count, uint32_t)
{
    if (!theApp().initialised)
        return DTL_E_NOINIT;
    if (!count)
        return DTL_E_BAD_OPT;
    std::uint32_t filled = 0;
    // A port that fails the check uses up no entry: if only ports 1 and 3 pass, they land in
    // entries 0 and 1. A full array ends the loop before another port is probed.
    for (int port = 1; port <= 9 && filled < *count && entries; ++port) {
        if (!kv::df1::CheckCOMport(port))
            continue;
        DTL_DRIVER_ENTRY& e = entries[filled++];
        // These numbers are the same for each port; just port, name and alias differ between
        // entries.
        e.w0 = 271;
        e.w2 = 124;
        e.w4 = 1;
        e.w6 = 4;
        e.w8 = 204;
        e.port = static_cast<std::uint16_t>(port);
        e.d12 = 0;
        e.d16 = 0;
        e.d20 = 255;
        e.w24 = 4;
        e.w26 = 256;
        copyCut("TK XJL Internal DF1 Driver", e.description, sizeof e.description);
        std::snprintf(e.name, sizeof e.name, "COM%d", port);
        std::snprintf(e.alias, sizeof e.alias, "COM%d", port);
        e.b124 = 10;
    }
    *count = filled;
    return DTL_SUCCESS;
}

int32_t DTL_VERSION(char* text, int32_t size)
{
    copyCut(versionText(), text, size);
    return DTL_E_FAIL;
}

// Code -1 asks for the version text and bypasses the status table.
void DTL_ERROR_S(int32_t code, char* text, int32_t size)
{
    copyCut(code == -1 ? versionText() : kv::df1::statusText(code), text, size);
}

// Takes serial addresses only; DTL_PCCC_MSG also lets a station address through.
int32_t DTL_PCCC_MSG_W(DTSA_TYPE* dtsa, uint32_t command, const uint8_t* data, uint32_t length, uint8_t* reply,
                       uint32_t* replyLength, int32_t* status, uint32_t timeout)
{
    return transaction(dtsa, false, command, data, length, reply, replyLength, status, timeout);
}

int32_t DTL_PCCC_MSG(DTSA_TYPE* dtsa, uint32_t command, const uint8_t* data, uint32_t length, uint8_t* reply,
                     uint32_t* replyLength, int32_t* status, uint32_t timeout, uint32_t)
{
    return transaction(dtsa, true, command, data, length, reply, replyLength, status, timeout);
}

// Reads or writes the settings of one port, chosen by Opt. *status starts as DTL_E_NOATMPT, so a
// return from one of the checks leaves the caller with "not attempted". The null test on status
// comes late, hence the guard on that first write.
int32_t DTL_DEVICE_PASSTHRU_W(DTSA_TYPE* dtsa, uint32_t size, DTL_PASSTHRU_BUFFER* buffer, int32_t* status,
                              uint32_t)
{
    C_DF1FDX_DLL& app = theApp();
    if (status)
        *status = DTL_E_NOATMPT;
    if (!app.initialised)
        return DTL_E_NOINIT;
    if (!app.connected)
        return DTL_E_NOTCONNECT;
    if (!dtsa || dtsa->atype != DTL_DTSA_SERIAL)
        return DTL_E_BAD_DTSA_TYPE;
    // Bytes 4 to 7 hold the interface id, which must be 0 as in DTL_C_CONNECT.
    if (readU32(dtsa, 4) != 0)
        return DTL_E_BADNIID;
    if (size != DTL_PASSTHRU_SIZE || !buffer || !status)
        return DTL_E_BAD_OPT;
    int port = readU16(dtsa, 12);
    if (buffer->Opt == DTL_PASSTHRU_READ) {
        // The settings go through locals so that the caller's buffer stays unchanged when the port
        // is refused.
        std::uint8_t baud;
        std::uint32_t config;
        if (!app.m_LinkLayer.GetPortSettings(port, baud, config) || !kv::df1::CheckCOMport(port))
            return DTL_E_BAD_COMPORT;
        buffer->ReadMark = 6;
        buffer->BaudCode = baud;
        buffer->Config = config;
        *status = DTL_SUCCESS;
        return DTL_SUCCESS;
    }
    if (buffer->Opt == DTL_PASSTHRU_WRITE) {
        std::int32_t result = app.m_LinkLayer.SetPortSettings(port, buffer->BaudCode, buffer->Config);
        // A bad port counts as not attempted and leaves *status alone. Another failure puts its
        // own code in *status and returns the general DTL_E_FAIL.
        if (result == DTL_E_BAD_COMPORT)
            return result;
        *status = result;
        return result ? DTL_E_FAIL : DTL_SUCCESS;
    }
    return DTL_E_BAD_OPT;
}

int32_t DTL_UNSOL_GETALL(uint32_t niid, DTL_UNSOL_HANDLER handler, int32_t* status, uint32_t, uint32_t)
{
    C_DF1FDX_DLL& app = theApp();
    if (status)
        *status = DTL_E_NOATMPT;
    if (!app.initialised)
        return DTL_E_NOINIT;
    if (!app.connected)
        return DTL_E_NOTCONNECT;
    if (niid != 0)
        return DTL_E_BADNIID;
    // Stays refused until DTL_UNSOL_SOURCE_UNREGISTER, DTL_DISCONNECT, DTL_DRIVER_CLOSE or
    // DTL_UNINIT clears the flag.
    if (app.handlerSet)
        return DTL_E_GETALL_ACTIVE;
    if (!handler)
        return DTL_E_NO_HANDLER;
    app.m_LinkLayer.SetUnsolHandler(handler);
    app.handlerSet = true;
    return DTL_SUCCESS;
}

int32_t DTL_UNSOL_SOURCE_REGISTER(uint32_t, uint32_t, DTL_UNSOL_SOURCE_HANDLER handler, uintptr_t context, uint32_t)
{
    C_DF1FDX_DLL& app = theApp();
    if (!app.initialised)
        return DTL_E_NOINIT;
    if (!app.connected)
        return DTL_E_NOTCONNECT;
    if (app.handlerSet)
        return DTL_E_GETALL_ACTIVE;
    if (!handler)
        return DTL_E_NO_HANDLER;
    app.m_LinkLayer.SetSourceHandler(handler, context);
    app.handlerSet = true;
    return DTL_SUCCESS;
}

int32_t DTL_UNSOL_SOURCE_UNREGISTER(uint32_t, uint32_t)
{
    theApp().handlerSet = false;
    return DTL_SUCCESS;
}

int32_t DTL_RECEIVE_W(int32_t* status, uint32_t)
{
    C_DF1FDX_DLL& app = theApp();
    if (!app.initialised)
        return DTL_E_NOINIT;
    if (!app.connected)
        return DTL_E_NOTCONNECT;
    // Receive writes through a reference, so a null status needs a local to take the value.
    std::int32_t ignored;
    return app.m_LinkLayer.Receive(status ? *status : ignored);
}

// Turns a command packet into its reply in place. Setting 0x40 marks CMD as a reply, 0x06 becoming
// 0x46, and in the layout with CMD at offset 4 bytes 0 and 2 change places. The packet must reach
// at least to cmd[4], the first byte after the TNS.
int32_t DTL_MAKE_REPLY(uint8_t* packet, uint32_t status)
{
    if (!packet)
        return DTL_SUCCESS;
    std::uint16_t code = static_cast<std::uint16_t>(status);
    bool driverOpen = theApp().driverOpenLayout;
    std::uint8_t* cmd = driverOpen ? packet : packet + 4;
    cmd[0] |= 0x40;
    if (!driverOpen)
        std::swap(packet[0], packet[2]);
    // The ranges match the status table: a code below 256 gives STS 0, 272 gives STS 0x10, and 522
    // gives STS 0xF0 with 0x0A in the byte after the TNS.
    if (code < 256) {
        cmd[1] = 0;
    } else if (code < 512) {
        cmd[1] = static_cast<std::uint8_t>(code);
    } else {
        cmd[1] = 0xF0;
        cmd[4] = static_cast<std::uint8_t>(code);
    }
    return DTL_SUCCESS;
}

// Only the length is passed on; the packet pointer is ignored.
int32_t DTL_SEND_REPLY(uint8_t*, uint32_t, uint32_t length)
{
    theApp().m_LinkLayer.SetReplyLength(length);
    return DTL_SUCCESS;
}

// From here to DTL_LaunchConduvoHardwareConfigurationDialog the calls ignore their arguments and
// the library state, so they answer the same before DTL_INIT.
int32_t DTL_DRIVER_LIST(uintptr_t, uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_UNSOL_DEF(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return DTL_E_NOT_SUPPORTED;
}
int32_t DTL_UNDEF(uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GET_DRIVER_ID_BY_NIID_PW(uintptr_t, uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GET_DRIVER_INDEX_BY_NIID_PW(uintptr_t, uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GET_NODE_TABLE_W(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_CIP_CONNECTION_OPEN(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                uintptr_t)
{
    return DTL_E_NOT_SUPPORTED;
}
int32_t DTL_CIP_CONNECTION_CLOSE(uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_CIP_CONNECTION_SEND(uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GET_DTSA_FROM_TARGET(uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GetTargetFromPathObject(uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GetTargetbaRoutePtr(uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GetWhoActivebaRouteDstNetType(uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GET_HOSTNAME_INFO_W(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_OpenDtsa(uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_CloseDtsa(uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_GetNameByDriverId(uintptr_t, uintptr_t) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_LaunchConduvoHardwareConfigurationDialog(void) { return DTL_E_NOT_SUPPORTED; }
int32_t DTL_CANCEL_ALL(void) { return DTL_SUCCESS; }
int32_t DTL_CreateDtsaFromPathObject(uintptr_t, uintptr_t, uintptr_t) { return DTL_SUCCESS; }
uint16_t DTL_GetDriverIDByDriverName(const char*) { return 0; }
uint16_t DTL_GetNetworkTypeByDriverName(const char*) { return 0; }

}  // extern "C"
