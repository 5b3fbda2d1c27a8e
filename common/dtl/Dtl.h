/* The DTL interface of the DF1 library: records and entry points, as C. Records keep
   their field order and byte offsets; a pointer or context that was 32 bits is
   pointer-sized here. Statuses are the DTL codes (see the library's status table). */
#ifndef KV_COMMON_DTL_DTL_H
#define KV_COMMON_DTL_DTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps the entry points visible to the dynamic loader even when the library is built with hidden
   visibility by default. */
#define DTL_EXPORT __attribute__((visibility("default")))

/* The entry points return plain int32_t, so callers depend on these numbers themselves: codes may
   be added but not renumbered. */
enum {
    DTL_SUCCESS = 0, DTL_PENDING = 1, DTL_E_FULL = 11, DTL_E_NO_MEM = 17, DTL_E_TIME = 18,
    DTL_E_NOINIT = 19, DTL_E_NO_BUFFER = 21, DTL_E_APP_TMR = 23, DTL_E_FAIL = 24,
    DTL_E_NOATMPT = 27, DTL_E_NOS_MSG = 29, DTL_E_TOOBIG = 31, DTL_E_NOS_DRV_INIT = 35,
    DTL_E_NOS_COM_CHNG = 37, DTL_E_NOREINIT = 39, DTL_E_BADNIID = 46, DTL_E_NORECONN = 47,
    DTL_E_NET_NAME = 48, DTL_E_BAD_BAUD = 51, DTL_E_BAD_PARITY = 52, DTL_E_BAD_ERRCHK = 53,
    DTL_E_BAD_STOPBITS = 54, DTL_E_NOTCONNECT = 57, DTL_SESSION_LOST = 65,
    DTL_SESSION_ESTAB = 66, DTL_E_NOT_SUPPORTED = 68, DTL_E_BAD_COMPORT = 75,
    DTL_E_BAD_DTSA_TYPE = 118, DTL_E_NO_HANDLER = 126, DTL_E_BAD_OPT = 127,
    DTL_E_GETALL_ACTIVE = 133
};

/* Values of atype; they tell whether the 64 bytes are laid out as DTSA_SERIAL or DTSA_STATION. */
enum { DTL_DTSA_SERIAL = 2, DTL_DTSA_STATION = 100 };
/* DTL_PASSTHRU_SIZE repeats the packed size of DTL_PASSTHRU_BUFFER, which an assertion below holds
   at 119; the two must change together. */
enum { DTL_PASSTHRU_READ = 128, DTL_PASSTHRU_WRITE = 0x8081, DTL_PASSTHRU_SIZE = 119 };

/* Host events. */
enum { DTL_EVENT_LED = 0, DTL_EVENT_RECEIVED = 23, DTL_EVENT_POLL = 135 };

/* The address record: 64 bytes, its layout chosen by the address type. */
typedef struct DTSA_TYPE {
    /* At offset 0 in all three address records, so it can be read before the layout is known. */
    uint32_t atype;
    uint8_t body[60];
} DTSA_TYPE;

/* Reserved fields are named by their byte offset. Six bytes from 14 put station at 20, and 43
   bytes from 21 fill the record to 64, so the compiler adds no padding. */
typedef struct DTSA_SERIAL {
    uint32_t atype;     /* DTL_DTSA_SERIAL */
    uint32_t niid;
    uint32_t reserved8;
    uint16_t port;      /* 1 = COM1 */
    uint8_t reserved14[6];
    uint8_t station;
    uint8_t reserved21[43];
} DTSA_SERIAL;

/* station is at 8 here but at 20 in DTSA_SERIAL; reading one record through the other's type
   yields reserved bytes instead. */
typedef struct DTSA_STATION {
    uint32_t atype;     /* DTL_DTSA_STATION */
    uint32_t reserved4;
    uint8_t station;
    uint8_t reserved9[55];
} DTSA_STATION;

#pragma pack(push, 1)
/* Packed because Config falls at offset 34: natural alignment would move it to 36 and grow the
   record from 119 to 124 bytes. */
typedef struct DTL_PASSTHRU_BUFFER {
    uint32_t Opt;
    uint32_t reserved4;
    uint32_t Len;
    uint8_t reserved12;
    uint8_t ReadMark;      /* 6 after a read */
    uint8_t reserved14[2];
    uint8_t BaudCode;
    uint8_t reserved17[17];
    /* Not on a 4-byte boundary, so access it through the struct; a plain uint32_t pointer to it
       may be misaligned. */
    uint32_t Config;
    uint8_t reserved38[81];
} DTL_PASSTHRU_BUFFER;
#pragma pack(pop)

/* Needs no packing: the six leading 16-bit fields take 12 bytes, which leaves d12 aligned, and the
   fields add up to 128 without gaps. */
typedef struct DTL_DRIVER_ENTRY {
    uint16_t w0, w2, w4, w6, w8;
    uint16_t port;
    uint32_t d12, d16, d20;
    uint16_t w24, w26;
    /* The three texts adjoin, at 28, 92 and 108, so a copy longer than its field runs into the
       next one. */
    char description[64];
    char name[16];
    char alias[16];
    uint8_t b124;
    uint8_t reserved125[3];
} DTL_DRIVER_ENTRY;

/* All three arguments come by address, so a handler must dereference event before comparing it
   with a DTL_EVENT_ value. */
typedef void (*DTL_EVENT_CALLBACK)(uint32_t* value, uint32_t* event, uint32_t* sameValue);
/* The length comes by address here but by value in DTL_UNSOL_SOURCE_HANDLER, so a function written
   for one does not fit the other. */
typedef void (*DTL_UNSOL_HANDLER)(DTSA_TYPE* source, uint8_t* packet, uint32_t* length);
/* context is uintptr_t so that it can carry a pointer at full width on 64-bit platforms. */
typedef void (*DTL_UNSOL_SOURCE_HANDLER)(DTSA_TYPE* source, uint8_t* packet, uint32_t length, uintptr_t context);

DTL_EXPORT int32_t DTL_INIT(uint32_t reserved);
DTL_EXPORT int32_t DTL_INIT_QSI_EX(uint32_t reserved, uint32_t unused1, uint32_t unused2);
DTL_EXPORT void DTL_UNINIT(uint32_t reserved);
DTL_EXPORT int32_t DTL_C_CONNECT(uint32_t niid, const char* networkName, DTL_EVENT_CALLBACK callback);
DTL_EXPORT int32_t DTL_DISCONNECT(uint32_t niid);
DTL_EXPORT int32_t DTL_DRIVER_OPEN(uint32_t driverId, const char* driverName, uint32_t timeout);
DTL_EXPORT int32_t DTL_DRIVER_CLOSE(uint32_t driverId, uint32_t timeout);
DTL_EXPORT int32_t DTL_DRIVER_LIST_EX(DTL_DRIVER_ENTRY* entries, uint32_t* count, uint32_t timeout);
DTL_EXPORT int32_t DTL_VERSION(char* text, int32_t size);
DTL_EXPORT void DTL_ERROR_S(int32_t code, char* text, int32_t size);

/* dtsa has the general record type, so a DTSA_SERIAL or DTSA_STATION is passed by a cast; their
   equal 64-byte size means a whole record can be read from it. */
DTL_EXPORT int32_t DTL_PCCC_MSG_W(DTSA_TYPE* dtsa, uint32_t command, const uint8_t* data, uint32_t length,
                                  uint8_t* reply, uint32_t* replyLength, int32_t* status, uint32_t timeout);
/* The first eight arguments are those of DTL_PCCC_MSG_W in the same order; the ninth is unused. */
DTL_EXPORT int32_t DTL_PCCC_MSG(DTSA_TYPE* dtsa, uint32_t command, const uint8_t* data, uint32_t length,
                                uint8_t* reply, uint32_t* replyLength, int32_t* status, uint32_t timeout,
                                uint32_t unused);
DTL_EXPORT int32_t DTL_DEVICE_PASSTHRU_W(DTSA_TYPE* dtsa, uint32_t size, DTL_PASSTHRU_BUFFER* buffer,
                                         int32_t* status, uint32_t timeout);

DTL_EXPORT int32_t DTL_UNSOL_GETALL(uint32_t niid, DTL_UNSOL_HANDLER handler, int32_t* status, uint32_t unused1,
                                    uint32_t unused2);
DTL_EXPORT int32_t DTL_UNSOL_SOURCE_REGISTER(uint32_t unused1, uint32_t unused2, DTL_UNSOL_SOURCE_HANDLER handler,
                                             uintptr_t context, uint32_t unused3);
DTL_EXPORT int32_t DTL_UNSOL_SOURCE_UNREGISTER(uint32_t unused1, uint32_t unused2);
DTL_EXPORT int32_t DTL_RECEIVE_W(int32_t* status, uint32_t timeout);
DTL_EXPORT int32_t DTL_MAKE_REPLY(uint8_t* packet, uint32_t status);
DTL_EXPORT int32_t DTL_SEND_REPLY(uint8_t* packet, uint32_t unused, uint32_t length);

/* Without service: DTL_E_NOT_SUPPORTED, or 0 where noted. */
DTL_EXPORT int32_t DTL_DRIVER_LIST(uintptr_t, uintptr_t, uintptr_t);
/* The parameters are uintptr_t because that holds either an integer or a pointer, whichever a
   caller passes. */
DTL_EXPORT int32_t DTL_UNSOL_DEF(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_UNDEF(uintptr_t);
DTL_EXPORT int32_t DTL_GET_DRIVER_ID_BY_NIID_PW(uintptr_t, uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_GET_DRIVER_INDEX_BY_NIID_PW(uintptr_t, uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_GET_NODE_TABLE_W(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_CIP_CONNECTION_OPEN(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                           uintptr_t);
DTL_EXPORT int32_t DTL_CIP_CONNECTION_CLOSE(uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_CIP_CONNECTION_SEND(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_GET_DTSA_FROM_TARGET(uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_GetTargetFromPathObject(uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_GetTargetbaRoutePtr(uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_GetWhoActivebaRouteDstNetType(uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_GET_HOSTNAME_INFO_W(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_OpenDtsa(uintptr_t);
DTL_EXPORT int32_t DTL_CloseDtsa(uintptr_t);
DTL_EXPORT int32_t DTL_GetNameByDriverId(uintptr_t, uintptr_t);
DTL_EXPORT int32_t DTL_LaunchConduvoHardwareConfigurationDialog(void);
/* 0 equals DTL_SUCCESS, so a caller sees this succeed although no service stands behind it. */
DTL_EXPORT int32_t DTL_CANCEL_ALL(void);                                  /* 0 */
DTL_EXPORT int32_t DTL_CreateDtsaFromPathObject(uintptr_t, uintptr_t, uintptr_t);  /* 0 */
DTL_EXPORT uint16_t DTL_GetDriverIDByDriverName(const char* name);        /* 0 */
DTL_EXPORT uint16_t DTL_GetNetworkTypeByDriverName(const char* name);     /* 0 */

#ifdef __cplusplus
}

/* Only C++ units check these layouts; a C unit that includes this header compiles without the
   assertions. */
static_assert(sizeof(DTSA_TYPE) == 64 && sizeof(DTSA_SERIAL) == 64 && sizeof(DTSA_STATION) == 64);
static_assert(offsetof(DTSA_SERIAL, niid) == 4 && offsetof(DTSA_SERIAL, port) == 12 &&
              offsetof(DTSA_SERIAL, station) == 20);
static_assert(offsetof(DTSA_STATION, station) == 8);
static_assert(sizeof(DTL_PASSTHRU_BUFFER) == 119 && offsetof(DTL_PASSTHRU_BUFFER, Len) == 8 &&
              offsetof(DTL_PASSTHRU_BUFFER, ReadMark) == 13 && offsetof(DTL_PASSTHRU_BUFFER, BaudCode) == 16 &&
              offsetof(DTL_PASSTHRU_BUFFER, Config) == 34);
static_assert(sizeof(DTL_DRIVER_ENTRY) == 128 && offsetof(DTL_DRIVER_ENTRY, port) == 10 &&
              offsetof(DTL_DRIVER_ENTRY, w24) == 24 && offsetof(DTL_DRIVER_ENTRY, description) == 28 &&
              offsetof(DTL_DRIVER_ENTRY, name) == 92 && offsetof(DTL_DRIVER_ENTRY, alias) == 108 &&
              offsetof(DTL_DRIVER_ENTRY, b124) == 124);
#endif

#endif
