/* The NVS driver interface: the C entry points that every protocol driver library
 * exports and the update control binds by name, the records and buffers that cross it,
 * and the three host callbacks.
 *
 * 64-bit layout: fields that carry a pointer or a host context are pointer-sized, all
 * other fields keep their widths and order. Strings are UTF-8, nul-terminated. Buffers
 * always belong to the host; a driver fills them up to the sizes below and never frees
 * host memory. Linux has one C calling convention, so the callbacks use it too. */
#ifndef KV_DRIVERS_COMMON_NVSDRIVER_H
#define KV_DRIVERS_COMMON_NVSDRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of every entry point (the driver-level values of ErrorConstants). */
typedef enum NvsErrorConstants {
    kvNVS_SUCCESS = 0,
    kvNVS_COMPLETE = 1,
    kvNVS_ERR_SERVICE_NOT_SUPP = 2,
    kvNVS_ERR_FAILURE = 3,
    kvNVS_ERR_INVALID_ROUTE = 4,
    kvNVS_ERR_INVALID_CONN_ID = 5,
    kvNVS_ERR_STALE_CONN_ID = 6,
    kvNVS_ERR_OUT_OF_CONNS = 7
} NvsErrorConstants;

/* The device handle. hType 1 (unconnected): pad1 points at the route text; hType 0
 * (connected): pad1 carries the connection identifier. pad2..pad7 are the identity
 * filter (an instance passes when (vendor & pad3) == pad2, (type & pad5) == pad4 and
 * (code & pad7) == pad6). pad8 is the identity instance (0: search), pad9 the first NVS
 * instance; NVS_Identify writes both back. The host always passes the handle with the
 * word pad10 after it, whose low byte is the script's DisableSubminor setting. */
typedef struct HandleTypeStruct2 {
    int32_t hType;
    union {
        char* pszRoute;
        uint32_t dwConnectionId;
    } pad1;
    uint16_t pad2;
    uint16_t pad3;
    uint16_t pad4;
    uint16_t pad5;
    uint16_t pad6;
    uint16_t pad7;
    uint16_t pad8;
    int32_t pad9;
    union {
        uint32_t pad10;
        uint8_t bDisableSubminor; /* the low byte of pad10 (little-endian) */
    };
} HandleTypeStruct2;

/* The per-caller context of the multi-instance build: created by NVS_Initialize3_MT,
 * passed to every other _MT entry point, freed by NVS_Uninitialize_MT. Opaque to hosts;
 * the driver that offers the _MT forms defines it. */
typedef struct INSTANCE_DATA_STRUCT INSTANCE_DATA_STRUCT;

/* Device information list: 159 pointers to 50-byte slots. A value is written at the
 * start of its slot in the slot's width (little-endian); every written slot is counted. */
enum {
    NVS_DEVICE_INFO_SLOTS = 159,
    NVS_DEVICE_INFO_SLOT_SIZE = 50,
    NVS_SLOT_VENDOR_ID = 0,          /* 16-bit */
    NVS_SLOT_PRODUCT_TYPE = 1,       /* 16-bit */
    NVS_SLOT_PRODUCT_CODE = 2,       /* 16-bit */
    NVS_SLOT_MAJOR_REVISION = 3,     /* 8-bit */
    NVS_SLOT_MINOR_REVISION = 4,     /* 8-bit */
    NVS_SLOT_MAJOR_FAULT = 156,      /* 8-bit, 1 on a major fault */
    NVS_SLOT_HW_MAJOR_REVISION = 157,/* 8-bit */
    NVS_SLOT_HW_MINOR_REVISION = 158 /* 8-bit */
};

/* More-information list: 50 pointers to 50-byte lines, written from index 0 upward.
 * Line 0 is the revision text, line 1 the serial number (eight upper-case hex digits,
 * empty when unknown); a line holds at most 49 bytes before its nul. */
enum {
    NVS_MORE_INFO_LINES = 50,
    NVS_MORE_INFO_LINE_SIZE = 50,
    NVS_MORE_INFO_REVISION = 0,
    NVS_MORE_INFO_SERIAL_NUMBER = 1
};

/* Address list: 1024 pointers to 500-byte route texts; entry 0 receives the route. */
enum {
    NVS_ADDRESS_PATHS = 1024,
    NVS_ADDRESS_PATH_SIZE = 500
};

/* ValidateStatusReg: which identity values NVS_Identify found valid. */
enum {
    NVS_STATUS_IDENTITY_READ = 0x01,
    NVS_STATUS_KEY_VALID = 0x02,
    NVS_STATUS_REVISION_VALID = 0x04,
    NVS_STATUS_MAJOR_FAULT_VALID = 0x10,
    NVS_STATUS_HW_REVISION_VALID = 0x20
};

/* Message-box styles and button identifiers of the message-box callback (the values of
 * the platform's message boxes). */
enum {
    NVS_MB_OK = 0x0,
    NVS_MB_OKCANCEL = 0x1,
    NVS_MB_ABORTRETRYIGNORE = 0x2,
    NVS_MB_YESNOCANCEL = 0x3,
    NVS_MB_YESNO = 0x4,
    NVS_MB_RETRYCANCEL = 0x5,
    NVS_MB_ICONERROR = 0x10,
    NVS_MB_ICONQUESTION = 0x20,
    NVS_MB_ICONEXCLAMATION = 0x30,
    NVS_MB_ICONINFORMATION = 0x40,
    NVS_MB_DEFBUTTON2 = 0x100,
    NVS_MB_DEFBUTTON3 = 0x200,
    NVS_MB_HELP = 0x4000
};
enum {
    NVS_IDOK = 1,
    NVS_IDCANCEL = 2,
    NVS_IDABORT = 3,
    NVS_IDRETRY = 4,
    NVS_IDIGNORE = 5,
    NVS_IDYES = 6,
    NVS_IDNO = 7
};

/* Host callbacks; the context value the host handed over comes first. */
typedef uint32_t (*NVS_MESSAGEBOX_PROC)(intptr_t lContext, const char* pszText,
                                        const char* pszCaption, uint32_t dwStyle,
                                        uint32_t dwHelpContext);
typedef uint32_t (*NVS_EVENTLOG_PROC)(intptr_t lContext, uint32_t dwEventCode,
                                      uint32_t dwStatus, const char* pszText);
typedef uint32_t (*NVS_PROGRESS_PROC)(intptr_t lParam, uint32_t dwPercent, const char* pszText);

/* Entry points. Each has a function type NVS_x_fn for the host's binding by name.
 * NVS_Connect and NVS_Disconnect carry the ZMT driver's arguments in every driver (the
 * others ignore them); the update control binds but never calls them. */
#define NVS_INIT_ARGS                                                                 \
    NVS_MESSAGEBOX_PROC pfnMessageBox, intptr_t lMessageBoxContext,                   \
        NVS_EVENTLOG_PROC pfnEventLog, intptr_t lEventLogContext, uint32_t* pdwEventMask, \
        uint32_t dwReserved, uint32_t* pdwReserved, void* hwndParent

typedef uint32_t NVS_Initialize_fn(NVS_INIT_ARGS);
typedef uint32_t NVS_Initialize2_fn(NVS_INIT_ARGS, int32_t lNetworkLatency);
typedef uint32_t NVS_Initialize3_fn(NVS_INIT_ARGS, int32_t lNetworkLatency, uint32_t lcid);
typedef uint32_t NVS_Initialize3_MT_fn(NVS_INIT_ARGS, int32_t lNetworkLatency, uint32_t lcid,
                                       INSTANCE_DATA_STRUCT** ppInstance);
typedef uint32_t NVS_Uninitialize_fn(void);
typedef uint32_t NVS_Uninitialize_MT_fn(INSTANCE_DATA_STRUCT** ppInstance);
typedef uint32_t NVS_Validate_fn(void);

typedef uint32_t NVS_Address_fn(char** pszAddressPathList, int32_t* pnAddressPathListLen,
                                uint8_t* pbShowManualPaths);
typedef uint32_t NVS_Address2_fn(char** pszAddressPathList, int32_t* pnAddressPathListLen,
                                 uint8_t* pbShowManualPaths, const char* pszScriptFilePathName);
typedef uint32_t NVS_Identify_fn(HandleTypeStruct2* phtsHandle, uint8_t** pbDeviceInfoList,
                                 int32_t* pnDeviceInfoListLen, char** pszMoreInfoList,
                                 int32_t* pnMoreInfoListLen, uint32_t* pdwValidateStatusReg);
typedef uint32_t NVS_Connect_fn(const char* pszRoute, intptr_t lCallerValue);
typedef uint32_t NVS_Disconnect_fn(HandleTypeStruct2* phtsHandle);
typedef uint32_t NVS_Program_fn(NVS_PROGRESS_PROC lpcbUpdateProgressProc, intptr_t lParam,
                                uint32_t dwProgramSize, const char* pszScriptFilePathName);
typedef uint32_t NVS_Update_fn(HandleTypeStruct2* phtsHandle, uint16_t wNVSInstance,
                               uint8_t bMajorRevision, uint8_t bMinorRevision,
                               const char* pszUpdateFilePathName, uint32_t dwUpdateSize,
                               uint32_t dwStartingLocation, uint16_t wMaxTimeoutSeconds,
                               uint16_t* lpwChunkSize);
typedef uint32_t NVS_Update2_fn(HandleTypeStruct2* phtsHandle, uint16_t wNVSInstance,
                                uint8_t bMajorRevision, uint8_t bMinorRevision,
                                const char* pszUpdateFilePathName, uint32_t dwUpdateSize,
                                uint32_t dwStartingLocation, uint16_t wMaxTimeoutSeconds,
                                uint16_t wCompatibility, uint8_t bVendorID,
                                const char* pszSerialNumber, uint16_t* lpwChunkSize);
typedef uint32_t NVS_Transfer_fn(HandleTypeStruct2* phtsHandle, uint16_t wNVSInstance,
                                 uint32_t dwChunkOffset, const uint8_t* lpbProgramData,
                                 uint32_t dwProgramDataLen);
typedef uint32_t NVS_Reset_fn(HandleTypeStruct2* phtsHandle);

/* The _MT forms: the plain form's arguments, then the instance. */
typedef uint32_t NVS_Address2_MT_fn(char** pszAddressPathList, int32_t* pnAddressPathListLen,
                                    uint8_t* pbShowManualPaths,
                                    const char* pszScriptFilePathName,
                                    INSTANCE_DATA_STRUCT* pInstance);
typedef uint32_t NVS_Identify_MT_fn(HandleTypeStruct2* phtsHandle, uint8_t** pbDeviceInfoList,
                                    int32_t* pnDeviceInfoListLen, char** pszMoreInfoList,
                                    int32_t* pnMoreInfoListLen, uint32_t* pdwValidateStatusReg,
                                    INSTANCE_DATA_STRUCT* pInstance);
typedef uint32_t NVS_Connect_MT_fn(const char* pszRoute, intptr_t lCallerValue,
                                   INSTANCE_DATA_STRUCT* pInstance);
typedef uint32_t NVS_Disconnect_MT_fn(HandleTypeStruct2* phtsHandle,
                                      INSTANCE_DATA_STRUCT* pInstance);
typedef uint32_t NVS_Program_MT_fn(NVS_PROGRESS_PROC lpcbUpdateProgressProc, intptr_t lParam,
                                   uint32_t dwProgramSize, const char* pszScriptFilePathName,
                                   INSTANCE_DATA_STRUCT* pInstance);
typedef uint32_t NVS_Update_MT_fn(HandleTypeStruct2* phtsHandle, uint16_t wNVSInstance,
                                  uint8_t bMajorRevision, uint8_t bMinorRevision,
                                  const char* pszUpdateFilePathName, uint32_t dwUpdateSize,
                                  uint32_t dwStartingLocation, uint16_t wMaxTimeoutSeconds,
                                  uint16_t* lpwChunkSize, INSTANCE_DATA_STRUCT* pInstance);
typedef uint32_t NVS_Update2_MT_fn(HandleTypeStruct2* phtsHandle, uint16_t wNVSInstance,
                                   uint8_t bMajorRevision, uint8_t bMinorRevision,
                                   const char* pszUpdateFilePathName, uint32_t dwUpdateSize,
                                   uint32_t dwStartingLocation, uint16_t wMaxTimeoutSeconds,
                                   uint16_t wCompatibility, uint8_t bVendorID,
                                   const char* pszSerialNumber, uint16_t* lpwChunkSize,
                                   INSTANCE_DATA_STRUCT* pInstance);
typedef uint32_t NVS_Transfer_MT_fn(HandleTypeStruct2* phtsHandle, uint16_t wNVSInstance,
                                    uint32_t dwChunkOffset, const uint8_t* lpbProgramData,
                                    uint32_t dwProgramDataLen, INSTANCE_DATA_STRUCT* pInstance);
typedef uint32_t NVS_Reset_MT_fn(HandleTypeStruct2* phtsHandle, INSTANCE_DATA_STRUCT* pInstance);

#undef NVS_INIT_ARGS

/* Declarations for the drivers that define the entry points; each driver defines only
 * the ones its library exports. */
#define NVS_EXPORT __attribute__((visibility("default")))

NVS_EXPORT NVS_Initialize_fn NVS_Initialize;
NVS_EXPORT NVS_Initialize2_fn NVS_Initialize2;
NVS_EXPORT NVS_Initialize3_fn NVS_Initialize3;
NVS_EXPORT NVS_Initialize3_MT_fn NVS_Initialize3_MT;
NVS_EXPORT NVS_Uninitialize_fn NVS_Uninitialize;
NVS_EXPORT NVS_Uninitialize_MT_fn NVS_Uninitialize_MT;
NVS_EXPORT NVS_Validate_fn NVS_Validate;
NVS_EXPORT NVS_Address_fn NVS_Address;
NVS_EXPORT NVS_Address2_fn NVS_Address2;
NVS_EXPORT NVS_Identify_fn NVS_Identify;
NVS_EXPORT NVS_Connect_fn NVS_Connect;
NVS_EXPORT NVS_Disconnect_fn NVS_Disconnect;
NVS_EXPORT NVS_Program_fn NVS_Program;
NVS_EXPORT NVS_Update_fn NVS_Update;
NVS_EXPORT NVS_Update2_fn NVS_Update2;
NVS_EXPORT NVS_Transfer_fn NVS_Transfer;
NVS_EXPORT NVS_Reset_fn NVS_Reset;
NVS_EXPORT NVS_Address2_MT_fn NVS_Address2_MT;
NVS_EXPORT NVS_Identify_MT_fn NVS_Identify_MT;
NVS_EXPORT NVS_Connect_MT_fn NVS_Connect_MT;
NVS_EXPORT NVS_Disconnect_MT_fn NVS_Disconnect_MT;
NVS_EXPORT NVS_Program_MT_fn NVS_Program_MT;
NVS_EXPORT NVS_Update_MT_fn NVS_Update_MT;
NVS_EXPORT NVS_Update2_MT_fn NVS_Update2_MT;
NVS_EXPORT NVS_Transfer_MT_fn NVS_Transfer_MT;
NVS_EXPORT NVS_Reset_MT_fn NVS_Reset_MT;

/* The layout that host and drivers share (x86-64, little-endian). */
#ifdef __cplusplus
#define NVS_STATIC_ASSERT static_assert
#else
#define NVS_STATIC_ASSERT _Static_assert
#endif
NVS_STATIC_ASSERT(sizeof(void*) == 8, "the NVS layout is fixed for 64-bit builds");
NVS_STATIC_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "bDisableSubminor is the low byte of pad10");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, hType) == 0, "hType");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad1) == 8, "pad1 is pointer-sized");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad2) == 16, "pad2");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad3) == 18, "pad3");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad4) == 20, "pad4");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad5) == 22, "pad5");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad6) == 24, "pad6");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad7) == 26, "pad7");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad8) == 28, "pad8");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad9) == 32, "pad9");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, pad10) == 36, "pad10");
NVS_STATIC_ASSERT(offsetof(HandleTypeStruct2, bDisableSubminor) == 36, "bDisableSubminor");
NVS_STATIC_ASSERT(sizeof(HandleTypeStruct2) == 40, "HandleTypeStruct2 size");
#undef NVS_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif
