/*
 * Turns a DTL status code into English text by walking a constant table from the top. The rows are
 * not sorted by code, so the walk stops at the first match or at the end row, whose code is -2.
 * That end row serves twice: it stops the loop, and its text is the printf format for a code
 * without a row. statusTable gives out the same rows for callers that need the codes or string ids
 * themselves.
 */
#include "df1/StatusTable.h"

#include <cstdio>

namespace kv::df1 {

namespace {

// The row with code -2 must stay last: the search has no length check, so it would run off a table
// without it and could not reach rows placed after it. Codes 257 to 448 are 256 plus the
// hexadecimal number in their text, as 272 = 256 + 0x10 for PCCCSTS10. Codes 513 to 539 use 512 in
// the same way, as 522 = 512 + 0x0A for PCCCEXT0A. A percent sign acts as a format in the end row
// alone; other texts are returned as they are.
constexpr StatusRow kRows[] = {
    {0, 103, "Operation Successful"},
    {1, 104, "DTL_PENDING - I/O operation in progress"},
    {11, 105, "DTL_E_FULL - Internal Error: MessagePool full, could not send command"},
    {17, 106, "DTL_E_NO_MEM - Error allocating internal support object, Not Enough Memory Available"},
    {18, 107, "DTL_E_TIME - I/O operation did not complete in time"},
    {19, 108, "DTL_E_NOINIT - Driver library has not been initialized."},
    {21, 109, "DTL_E_NO_BUFFER - Internal Error: Could not allocate command buffer"},
    {23, 110, "DTL_E_APP_TMR - Could not start application layer timer"},
    {24, 111, "DTL_E_FAIL - I/O completed with errors"},
    {27, 112, "DTL_E_NOATMPT - I/O Operation Not Attempted"},
    {29, 113, "DTL_E_NOS_MSG - Message Packet Error, unknown state"},
    {31, 114, "DTL_E_TOOBIG - Data Item is too large, data has been truncated"},
    {35, 115, "DTL_E_NOS_DRV_INIT - DF1 Serial driver failed to start"},
    {37, 116, "DTL_E_NOS_COM_CHNG - Internal Error: Attempted to change COM ports within session"},
    {39, 117, "DTL_E_NOREINIT - Network Interface already initialized"},
    {46, 118, "DTL_E_BADNIID - Invalid Network Interface identifier"},
    {47, 119, "DTL_E_NORECONN - Network Interface already connected"},
    {57, 120, "DTL_E_NOTCONNECT - No connection to Network Interface"},
    {65, 123, "DTL_SESSION_LOST - Session to Network Interface was lost"},
    {66, 124, "DTL_SESSION_ESTAB - Session to Network Interface is established"},
    {68, 125, "DTL_E_NOT_SUPPORTED - Operation not supported"},
    {75, 126, "DTL_E_BAD_COMPORT - Invalid COM Port or failed to initilize COM port"},
    {48, 129, "DTL_E_NET_NAME - Internal Error: Invalid network name"},
    {118, 130, "DTL_E_BAD_DTSA_TYPE - Internal Error: Invalid Address Type"},
    {126, 131, "DTL_E_NO_HANDLER - Internal Error: No unsolicited packet handler"},
    {127, 132, "DTL_E_BAD_OPT - Internal Error: Invalid option parameter (PASSTHRU)"},
    {133, 133, "DTL_E_GETALL_ACTIVE - Internal Error: Unsolicited packet handler already specified"},
    {2, 192, "DTL_E_DEFBAD1 - Failed to open the COM port."},
    {3, 193, "DTL_E_DEFBAD2 - Failed to build the device control block for specified COM port."},
    {4, 194, "DTL_E_DEFBAD3 - Failed to set the device control block for specified COM port."},
    {5, 195, "DTL_E_DEFBAD4 - Failed to enable receive/transmit thread for the specified COM port."},
    {6, 196, "DTL_E_DEFBAD5 - Failed to setup COM port event mask."},
    {7, 197, "DTL_E_DEFBAD6 - Failed to setup COM port buffers."},
    {8, 198, "DTL_E_DEFBAD7 - Failed to purge COM port buffers."},
    {9, 199, "DTL_E_DEFBADN - Failed to set time outs for COM port."},
    {10, 200, "DTL_E_DEFCONF - Failed to create Read/Write events for COM port."},
    {51, 201, "Invalid COM port baud rate setting."},
    {52, 202, "Invalid COM port parity setting (must be none, even, or odd)."},
    {53, 203, "Invalid COM port error checking setting (must be CRC or BCC)."},
    {54, 204, "Invalid COM port stop bit setting (must be 1 or 2)."},
    {257, 134, "PCCCSTS01 - Station cannot buffer command"},
    {258, 135, "PCCCSTS02 - Cannot guarantee delivery, link layer timed out or received a NAK"},
    {259, 136, "PCCCSTS03 - Duplicate token holder detected by link layer"},
    {260, 137, "PCCCSTS04 - Local port is disconnected"},
    {261, 138, "PCCCSTS05 - Application layer timed out waiting for a response"},
    {262, 139, "PCCCSTS06 - Duplicate node detected"},
    {263, 140, "PCCCSTS07 - Station is off-line"},
    {264, 141, "PCCCSTS08 - Hardware fault"},
    {272, 142, "PCCCSTS10 - Illegal command or format, including an odd address"},
    {288, 143, "PCCCSTS20 - Host has a problem and will not communicate"},
    {304, 144, "PCCCSTS30 - Remote station host is not there, disconnected, or shutdown"},
    {320, 145, "PCCCSTS40 - Host could not complete function due to hardware fault"},
    {336, 146, "PCCCSTS50 - Addressing problem or memory protect rungs"},
    {352, 147, "PCCCSTS60 - Function disallowed due to command protection selection"},
    {368, 148, "PCCCSTS70 - Processor is in program mode"},
    {384, 149, "PCCCSTS80 - Compatibility mode file missing or communication zone"},
    {400, 150, "PCCCSTS90 - Remote station cannot buffer command"},
    {416, 151, "PCCCSTSA0 - No ACK received"},
    {418, 152, "PCCCSTSA2 - Network is dead"},
    {420, 153, "PCCCSTSA4 - COM port hardware problem"},
    {421, 154, "PCCCSTSA5 - Packet is too large"},
    {423, 155, "PCCCSTSA7 - Illegal station address seen"},
    {424, 156, "PCCCSTSA8 - Not getting solicited"},
    {425, 157, "PCCCSTSA9 - Service/LSAP not supported"},
    {432, 158, "PCCCSTSB0 - Remote station problem, due to download"},
    {448, 159, "PCCCSTSC0 - Cannot execute command, due to IBP's"},
    {513, 160, "PCCCEXT01 - Illegal Address Format; a field has an illegal"},
    {514, 161, "PCCCEXT02 - Illegal Address Format; not enough fields specified"},
    {515, 162, "PCCCEXT03 - Illegal Address Format; too many fields specified"},
    {516, 163, "PCCCEXT04 - Illegal Address; symbol not found"},
    {517, 164, "PCCCEXT05 - Illegal Address Format; symbol is 0 or greater than 8 characters"},
    {518, 165, "PCCCEXT06 - Illegal Address; address does not exist"},
    {519, 166, "PCCCEXT07 - Illegal size"},
    {520, 167, "PCCCEXT08 - Cannot complete request, situation changed during multipacket operation"},
    {521, 168, "PCCCEXT09 - Data is too large."},
    {522, 169, "PCCCEXT0A - Size too big"},
    {523, 170, "PCCCEXT0B - No access, privilege violation"},
    {524, 171, "PCCCEXT0C - Resource is not available"},
    {525, 172, "PCCCEXT0D - Resource is already available"},
    {526, 173, "PCCCEXT0E - Command cannot be executed"},
    {527, 174, "PCCCEXT0F - Overflow; histogram overflow"},
    {528, 175, "PCCCEXT10 - No access"},
    {529, 176, "PCCCEXT11 - Incorrect Type data"},
    {530, 177, "PCCCEXT12 - Bad Parameter"},
    {531, 178, "PCCCEXT13 - Address reference exists to deleted area"},
    {532, 179, "PCCCEXT14 - Command Execution failure for unknown reason"},
    {533, 180, "PCCCEXT15 - Data conversion error"},
    {534, 181, "PCCCEXT16 - Tarsen rack adapter not responding"},
    {535, 182, "PCCCEXT17 - Timed out, Tarsen backplane module not responding"},
    {536, 183, "PCCCEXT18 - Tarsen module response was not valid: size, checksum, etc."},
    {537, 184, "PCCCEXT19 - Duplicated label"},
    {538, 185, "PCCCEXT1A - File is open - another station owns it"},
    {539, 186, "PCCCEXT1B - Another station is the program owner"},
    {65536, 187, "DTL_NOS_ERROR_BASE - Tessmark NOS error base."},
    {131072, 188, "DTL_UNIX_ERROR_BASE - UNIX(TM) error base."},
    {196608, 189, "DTL_VMS_ERROR_BASE - VMS(R) error base."},
    {262144, 190, "DTL_WIN_ERROR_BASE - Windows(TM) error base."},
    {-2, 191, "DTL_ERROR_UNKNOWN - Unexpected communication error #%ld"}
};

}  // namespace

// The span refers to static storage, so it stays valid while the library is loaded and the caller
// frees nothing. Its size counts the end row, so a caller that lists real codes has to leave out
// the last element.
std::span<const StatusRow> statusTable() { return kRows; }

// Codes are compared exactly, also for the error base rows: 65536 finds its own text, while 65537
// falls through to the end row and gives "DTL_ERROR_UNKNOWN - Unexpected communication error
// #65537".
std::string statusText(std::int32_t code)
{
    const StatusRow* row = kRows;
    // The second test is what ends the loop for an unknown code. Code 0 stops on the first row,
    // and code 48 is found only after 75 has been passed, which is why the loop cannot give up
    // early on a larger code.
    while (row->code != code && row->code != -2)
        ++row;
    // Testing the row and not the argument means that -2 itself is handled as an unknown code and
    // comes out as "#-2", not as a raw format string.
    if (row->code != -2)
        return row->text;
    // The end row has 52 characters before the number; a 32-bit value adds at most 11 with its
    // sign, and the terminator makes 64. A longer format would be cut to fit by snprintf, not
    // written past the array.
    char text[96];
    // The cast is needed because %ld expects a long, which int32_t need not be, and a variadic
    // call does not convert it.
    std::snprintf(text, sizeof text, row->text, static_cast<long>(code));
    // Builds the returned string from the array before the array goes out of scope.
    return text;
}

}  // namespace kv::df1
