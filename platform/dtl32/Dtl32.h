/* The client library of the communication server (DTL32.so): the functions, records and
 * status codes that its callers use. Explicit CIP messages to a device travel as
 * EtherNet/IP over TCP to the address that the registry gives for a communication
 * driver's name (HKLM\Software\Conduvo\DTL32\Drivers\<name>: Address, Port); requests
 * complete on a library thread through the caller's callback, exactly once.
 *
 * Records keep their field order and byte offsets; a context is pointer-sized. The DF1
 * library's DTL header declares other records and prototypes under some of the same
 * names, so the two are never included together. */
#ifndef KV_PLATFORM_DTL32_DTL32_H
#define KV_PLATFORM_DTL32_DTL32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DTL32_EXPORT __attribute__((visibility("default")))

/* Status codes. A completion status with bit DTL32_CIP_STATUS carries the device's CIP
 * general status in its low byte. */
enum {
    DTL32_SUCCESS = 0,
    DTL32_E_TIME = 18,
    DTL32_E_NOINIT = 19,
    DTL32_E_FAIL = 24,
    DTL32_E_TOOBIG = 31,
    DTL32_E_NOTCONNECT = 57,
    DTL32_E_BAD_ROUTE = 138,
    DTL32_E_BAD_CONNECTION = 139,
    DTL32_E_DRIVER_NOT_OPEN = 147,
    DTL32_E_NO_SUCH_DRIVER = 148,
    DTL32_E_DRIVER_OPEN = 157,
    DTL32_CIP_STATUS = 0x400
};

enum { DTL32_TARGET_ROUTE = 110, DTL32_TARGET_CONNECTED = 111 };
enum { DTL32_MAX_ROUTE = 500, DTL32_MAX_DRIVERS = 16, DTL32_DRIVER_NAME_SIZE = 36 };
enum { DTL32_NO_DRIVER = 0xFFFFFFFFu };

/* Connection states that the open/close callback reports. */
enum {
    DTL32_CONN_OPEN = 1,
    DTL32_CONN_LIBRARY_ERROR = 2,
    DTL32_CONN_TARGET_ERROR = 3,
    DTL32_CONN_TIMED_OUT = 4,
    DTL32_CONN_CLOSED = 5
};

#pragma pack(push, 1)
/* A target: a communication driver and the route bytes through the network to the device
 * (kind 110). */
typedef struct DTL32_DTSA {
    uint32_t kind;
    uint32_t driverId;
    uint16_t reserved;
    uint32_t routeLength;
    uint8_t route[DTL32_MAX_ROUTE];
} DTL32_DTSA;

/* The parameters of a class 3 connection (34 bytes): for each direction the transport,
 * network and timing values as the connection manager's Forward Open carries them. */
typedef struct DTL32_CONNECTION_PARAMS {
    uint32_t version;           /* 256 */
    uint8_t serverDirection;    /* transport byte, bit 7 */
    uint8_t trigger;            /* transport byte, bits 4-6 */
    uint8_t transportClass;     /* transport byte, bits 0-3 */
    uint8_t timeoutMultiplier;
    uint8_t otConnectionType;   /* network parameters, bits 13-14 */
    uint8_t otPriority;         /* bits 10-11 */
    uint8_t otVariableSize;     /* bit 9 */
    uint16_t otConnectionSize;  /* bits 0-8, bytes */
    uint32_t otRpi;             /* microseconds */
    uint32_t reserved1;
    uint8_t toConnectionType;
    uint8_t toPriority;
    uint8_t toVariableSize;
    uint16_t toConnectionSize;
    uint32_t toRpi;
    uint32_t reserved2;
} DTL32_CONNECTION_PARAMS;
#pragma pack(pop)

/* A target on an open connection (kind 111). */
typedef struct DTL32_CONNECTED_TARGET {
    uint32_t kind;
    uint32_t driverId;
    uint32_t connectionId;
} DTL32_CONNECTED_TARGET;

/* One entry of the driver list: the name at offset 28. */
typedef struct DTL32_DRIVER_ENTRY {
    uint32_t driverId;
    uint8_t reserved[24];
    char name[DTL32_DRIVER_NAME_SIZE];
} DTL32_DRIVER_ENTRY;

/* A parsed path text: server name, driver name and route (opaque). */
typedef struct DTL32_TARGET DTL32_TARGET;

typedef void (*DTL32_MSG_CALLBACK)(uintptr_t context, int32_t status);
typedef int32_t (*DTL32_OPEN_CALLBACK)(uint32_t connectionId, uintptr_t context, int32_t state,
                                       const uint8_t* reply, uint32_t replyLength);

/* Counted: every successful call needs its DTL_UNINIT; the last one ends every request
 * still outstanding (status DTL32_E_NOINIT) and returns only when no callback can follow. */
DTL32_EXPORT int32_t DTL_INIT_QSI_EX(uint32_t reserved, uint32_t constant, uint32_t flags);
DTL32_EXPORT void DTL_UNINIT(uint32_t reserved);

/* *count: in the capacity of `list`, out the entries written. */
DTL32_EXPORT int32_t DTL_DRIVER_LIST(DTL32_DRIVER_ENTRY* list, uint32_t* count, uint32_t timeout);
/* Counted per driver: the first open returns 0, every further one DTL32_E_DRIVER_OPEN (the
 * driver is usable); the driver closes with its last DTL_DRIVER_CLOSE. */
DTL32_EXPORT int32_t DTL_DRIVER_OPEN(uint32_t driverId, const char* name, uint32_t timeout);
DTL32_EXPORT int32_t DTL_DRIVER_CLOSE(uint32_t driverId, uint32_t timeout);
DTL32_EXPORT void DTL_ERROR_S(int32_t code, char* text, int32_t size);
/* Replies dropped since the library was loaded because they carried another session's
 * handle than the one registered on their connection. */
DTL32_EXPORT uint64_t DTL_FOREIGN_REPLIES(void);

/* One explicit message: `path` is an EPATH with its size in words in byte 0. 0 means
 * queued and `callback` follows exactly once, having filled reply and extended status (up
 * to their in lengths, out the bytes written); never a callback after the time-out. */
DTL32_EXPORT int32_t DTL_ZMT_MSG_CB(const void* target, uint32_t service, const uint8_t* path, const uint8_t* data,
                                    uint32_t length, uint8_t* reply, uint32_t* replyLength, uint8_t* extStatus,
                                    uint32_t* extStatusLength, uint32_t timeout, DTL32_MSG_CALLBACK callback,
                                    uintptr_t context);
/* The same, waiting for the completion; returns its status. */
DTL32_EXPORT int32_t DTL_ZMT_MSG_W(const void* target, uint32_t service, const uint8_t* path, const uint8_t* data,
                                   uint32_t length, uint8_t* reply, uint32_t* replyLength, uint8_t* extStatus,
                                   uint32_t* extStatusLength, uint32_t timeout);
/* Opens a class 3 connection to `path` behind the target's route. The callback reports
 * the open (its reply from the connection serial number on), a failure (the extended
 * status word, then the connection triad and remaining path size) or a time-out, and
 * later the close. */
DTL32_EXPORT int32_t DTL_ZMT_OPEN(const DTL32_DTSA* target, const uint8_t* path, uintptr_t callerValue,
                                  uintptr_t context, const DTL32_CONNECTION_PARAMS* params, uint32_t reserved,
                                  DTL32_OPEN_CALLBACK callback, uint32_t timeout);
DTL32_EXPORT int32_t DTL_ZMT_CLOSE(uint32_t connectionId, uint32_t timeout);

DTL32_EXPORT int32_t DTL_GetConduvoDriverID(const char* name, uint32_t* driverId);
DTL32_EXPORT uint32_t DTL_GetHandleByDriverName(const char* name);

/* Path texts: "[server!]driver" followed by route bytes in decimal, separated by '\' or
 * blanks ("Conduvo API!SIM-1\1\0"). */
DTL32_EXPORT DTL32_TARGET* DTL_CreateTargetFromPathString(const char* text, int32_t* error, uint32_t flags);
DTL32_EXPORT int32_t DTL_GetTargetSrvrNamePtr(const DTL32_TARGET* target, const char** name);
DTL32_EXPORT int32_t DTL_GetTargetDrvrNamePtr(const DTL32_TARGET* target, const char** name);
DTL32_EXPORT void DTL_DestroyTarget(DTL32_TARGET* target);

DTL32_EXPORT DTL32_DTSA* DTL_CreateDtsa(void);
DTL32_EXPORT DTL32_DTSA* DTL_CreateDtsaFromPathString(const char* text, int32_t* error, uint32_t flags);
DTL32_EXPORT DTL32_DTSA* DTL_CreateDtsaFromTarget(const DTL32_TARGET* target, int32_t* error);
DTL32_EXPORT void DTL_DestroyDtsa(DTL32_DTSA* dtsa);

/* The server name in "server!driver" texts. */
#define DTL32_SERVER_NAME "Conduvo API"

#ifdef __cplusplus
}

static_assert(sizeof(DTL32_DTSA) == 514 && offsetof(DTL32_DTSA, driverId) == 4 &&
              offsetof(DTL32_DTSA, reserved) == 8 && offsetof(DTL32_DTSA, routeLength) == 10 &&
              offsetof(DTL32_DTSA, route) == 14);
static_assert(sizeof(DTL32_CONNECTED_TARGET) == 12 && offsetof(DTL32_CONNECTED_TARGET, connectionId) == 8);
static_assert(sizeof(DTL32_CONNECTION_PARAMS) == 34 && offsetof(DTL32_CONNECTION_PARAMS, otConnectionSize) == 11 &&
              offsetof(DTL32_CONNECTION_PARAMS, otRpi) == 13 && offsetof(DTL32_CONNECTION_PARAMS, toConnectionType) == 21 &&
              offsetof(DTL32_CONNECTION_PARAMS, toConnectionSize) == 24 && offsetof(DTL32_CONNECTION_PARAMS, toRpi) == 26);
static_assert(sizeof(DTL32_DRIVER_ENTRY) == 64 && offsetof(DTL32_DRIVER_ENTRY, name) == 28);
#endif

#endif
