/* Tessivo: access to USB IO-Link masters over their virtual serial port.
 *
 * Every function returns an int: 0 for success (the open functions answer the new handle 1..19,
 * IOL_GetUSBDevices the number of entries written), a negative IOL_E_* code for a library error,
 * and a positive value for a master status byte or an ISDU error (error code * 256 + additional
 * code). Records are byte-packed and filled in place; multi-byte ids inside them are most
 * significant byte first unless a field says otherwise. Text is 8-bit. The library never throws
 * and never logs.
 *
 * Several threads may use one handle at once. Requests that wait for their reply take turns on
 * their connection: one is on the wire at a time, a second thread's request waits for its turn,
 * and each gets the answer the master gave to its own frame. Asynchronous ISDU requests (below)
 * never wait for a turn. IOL_Destroy from any thread ends every waiting request at once (-7);
 * an unplugged master ends every one of them with IOL_E_CONNECTION_LOST (-5), the one whose write
 * it made fail included.
 *
 * How long a request waits, its turn and the connection's lock included. Its frame goes out within
 * 15 s of the call, or it answers IOL_E_TIMEOUT having sent nothing; each frame of its answer then
 * comes within 10 s, or IOL_E_TIMEOUT. A request whose answer could be confused with a late reply still due on the port
 * (an earlier request of its kind that timed out, refused a wrong reply or was ended by a close)
 * first waits, holding up no request of another kind, until that reply came or its time passed
 * (at most 10 s after that request's time-out, 20 s after the send of one ended early, 30 s
 * after an upload whose chunks keep coming), and the 15 s count from then. The rest of an upload
 * stays due, and answers no request of another kind, as long as its chunks keep coming each
 * within 10 s of the last, until its last chunk or 4096 bytes of content. The port remembers
 * up to 64 such replies (of whatever kinds) and forgets none before its time: while it holds that
 * many, any request first waits in the same way, for one of them to come or pass its time (an
 * asynchronous ISDU request made from a callback answers IOL_E_TIMEOUT at once instead). So a
 * request with a single reply answers within 25 s of its call, or that late reply's bound plus 25 s; a queue of
 * unanswered requests before it does not add up. An upload takes 10 s per chunk at most, a
 * download 10 s for each reply and its pauses between chunks. The write itself may take up to 5 s
 * more when the serial driver stalls (then IOL_E_WRITE). IOL_ReadEvent and IOL_SetCallbacks,
 * which need the connection's lock too, answer IOL_E_TIMEOUT having done nothing when it does not
 * come within 15 s (for IOL_SetCallbacks, within the same 15 s, also the end of a completion
 * callback that runs), and end at a close or an unplug as every waiting request does;
 * IOL_GetSensorStatus takes no lock.
 */
#ifndef TESSIVO_H
#define TESSIVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define TESSIVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TESSIVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Return codes --------------------------------------------------------------------------- */
enum {
    IOL_OK = 0,
    IOL_BUSY = 3,                    /* another asynchronous ISDU request of this connection is pending */
    IOL_E_WRITE = -1,                /* writing to the port failed (connection closed), or close failed */
    IOL_E_OPEN = -2,                 /* not a supported master, or the port cannot be opened */
    IOL_E_LINE_SETTINGS = -3,        /* the serial line settings could not be applied */
    IOL_E_NO_SLOT = -4,              /* no free connection; IOL_DS_ContentSet: content exceeds capacity */
    IOL_E_CONNECTION_LOST = -5,      /* device unplugged; the handle has been closed */
    IOL_E_TIMEOUT = -6,              /* no reply within 10 s, or no turn or lock in time (nothing
                                        sent, nothing changed) */
    IOL_E_INVALID_HANDLE = -7,
    IOL_E_NO_EVENT = -8,             /* IOL_ReadEvent: no event waiting */
    IOL_E_UNKNOWN_MASTER = -9,       /* unknown COM name, or not an accepted master */
    IOL_E_INVALID_ARGUMENT = -10,
    IOL_E_UNEXPECTED_REPLY = -11,    /* wrong reply code (the request's own answer is then still
                                        owed: a late reply), malformed reply, or the master refused */
    IOL_E_REFUSED = -12,             /* port configuration status 1; logging already on / not on */
    IOL_E_NOT_SUPPORTED = -13,       /* firmware gate or service-command gate */
    IOL_ASYNC_SENT = -14,            /* ISDU request sent; its result comes through the callback */
    IOL_E_IN_CALLBACK = -15          /* a request that waits for its reply, made from a callback of
                                        its own connection: refused, nothing done */
};

enum {
    IOL_MAX_HANDLES = 19,
    IOL_ALL_PORTS = 255,
    IOL_ISDU_DATA_SIZE = 256,
    IOL_DS_CONTENT_MAX = 4096,       /* largest data-storage content IOL_DS_ContentGet writes */
    IOL_MAX_PAYLOAD = 380            /* largest request payload (process data, raw frames) */
};

#pragma pack(push, 1)

/* Port configuration, sent unchanged to the master (31 bytes). */
typedef struct PortConfig {
    uint8_t cycleTime;       /* IO-Link one-byte cycle-time code; 0xC0 and above are reserved */
    uint8_t portMode;
    uint8_t revision;        /* IO-Link revision of the device: 0x10 or 0x11 */
    uint8_t dataStorage;
    uint8_t reserved4[3];
    uint8_t validation;      /* 0, 1 or 2 */
    uint8_t vendorId[2];     /* expected vendor id, MSB first */
    uint8_t deviceId[3];     /* expected device id, MSB first */
    uint8_t reserved13[16];
    uint8_t inputLength;     /* at most 32 */
    uint8_t outputLength;    /* at most 32 */
} PortConfig;

/* ISDU read or write request (262 bytes), caller-owned, filled in place. */
typedef struct IsduRequest {
    uint8_t data[256];
    uint16_t index;          /* little-endian */
    uint8_t subindex;
    uint8_t length;
    uint8_t error;           /* ISDU error code, 0 when none */
    uint8_t additional;      /* additional error code */
} IsduRequest;

/* IO-Link event (11 bytes). */
typedef struct EventRecord {
    uint16_t number;         /* running event number of the connection; the first event is 1 */
    uint16_t port;
    uint16_t code;           /* event code */
    uint8_t instance;        /* event byte 0 */
    uint8_t qualifier;       /* mode bits 0x40 single shot, 0x80 going, 0xC0 coming */
    uint8_t type;            /* event byte 2: 0x10 message, 0x20 warning, 0x30 error */
    uint8_t pdFlag;          /* event byte 3: 0x40 marks invalid process data */
    uint8_t source;          /* event byte 4: not 0 for events the master generated itself */
} EventRecord;

/* Port mode and device identity (21 bytes), filled by IOL_GetMode. */
typedef struct ModeInfo {
    char comName[10];        /* "N/A" when the device identity could not be read */
    uint8_t deviceId[3];
    uint8_t vendorId[2];
    uint8_t functionId[2];
    uint8_t portMode;        /* reply byte 1 */
    uint8_t identity;        /* reply byte 4; the identity is read only when it is not 0 */
    uint8_t modeByte2;       /* reply byte 2 */
    uint8_t modeByte3;       /* reply byte 3 */
} ModeInfo;

/* Port mode with the direct parameter page (29 bytes), filled by IOL_GetModeEx. */
typedef struct ModeInfoEx {
    char comName[10];
    uint8_t directPage[16];  /* direct parameter page 1 (ISDU index 0, subindex 0) */
    uint8_t portMode;        /* reply byte 1 */
    uint8_t portStatus;      /* PortStatus bits, see IOL_STATUS_* */
    uint8_t baudRate;        /* reply byte 3: 0, 1, 2 for 4800, 38400, 230400 baud */
} ModeInfoEx;

/* Master identification (19 bytes). */
typedef struct MasterInfo {
    char version[13];        /* "a.b.c/d.e.f", "N/A" when the exchange failed */
    uint8_t firstVersion[3]; /* major, minor, patch */
    uint8_t secondVersion[3];
} MasterInfo;

/* Library build information (60 bytes). */
typedef struct DllInfo {
    char build[20];
    char date[20];
    char version[20];
} DllInfo;

/* One master found by IOL_GetUSBDevices (124 bytes). */
typedef struct DeviceEntry {
    char comName[8];         /* e.g. "COM5" */
    char masterName[16];     /* "USB2" and five digits */
    char friendlyName[100];
} DeviceEntry;

/* Transparent-mode configuration: 23 values (92 bytes). Field 5 is a baud rate. */
typedef struct TransparentConfig {
    uint32_t values[23];
} TransparentConfig;

#pragma pack(pop)

/* PortStatus bits, as IOL_GetSensorStatus, IOL_ReadInputs and ModeInfoEx report them. */
enum {
    IOL_STATUS_KNOWN = 0x80,       /* the port state is known */
    IOL_STATUS_STATE2 = 0x01,
    IOL_STATUS_STATE3 = 0x02,
    IOL_STATUS_STATE4 = 0x10,
    IOL_STATUS_PD_VALID = 0x08,    /* only together with 0x01 or 0x02 */
    IOL_STATUS_EVENT = 0x04        /* at least one event waits (any port) */
};

/* Completion and event callbacks run on the connection's receiver thread. The completion
 * callbacks run holding neither the connection's lock nor its port: other threads' requests on
 * the connection go out and are answered while one runs, and a close or an unplug ends at once
 * what waits for it (IOL_SetCallbacks: IOL_E_INVALID_HANDLE, IOL_E_CONNECTION_LOST; IOL_Destroy
 * still waits for it). The event callback runs holding both.
 * - On its own connection a callback may make asynchronous ISDU requests (IOL_ReadReq and
 *   IOL_WriteReq while their completion callback is set), IOL_ReadEvent, IOL_GetSensorStatus,
 *   IOL_SetCallbacks and IOL_Destroy. Every request that waits for its reply answers
 *   IOL_E_IN_CALLBACK at once, and then nothing has happened: no frame is sent, and no record,
 *   file, port state or log has changed (only the receiver thread, which runs the callback, could
 *   read the reply).
 * - On another connection a completion callback may make any request. The event callback may make
 *   requests only on connections whose callbacks make none on its own: every request takes its
 *   connection's lock to send, and the event callback holds its own, so two connections whose
 *   callbacks make requests on each other wait for each other until a request ends with
 *   IOL_E_TIMEOUT. Work that needs both connections belongs on a thread of the caller's.
 * - An event callback must not wait for a thread that uses its connection. While it runs it holds
 *   the connection's lock and the port, which these calls on the same handle need from any other
 *   thread: IOL_ReadReq, IOL_WriteReq, IOL_ReadInputs, IOL_ReadOutputs, IOL_WriteOutputs,
 *   IOL_TransferProcessData, IOL_ReadEvent, IOL_SetCallbacks, IOL_DS_Command, IOL_DS_ContentGet,
 *   IOL_DS_ContentSet, IOL_StartDataLogging, IOL_StopDataLogging, IOL_GetMasterInfo,
 *   IOL_SetPortConfig, IOL_SetCommand, IOL_GetMode, IOL_GetModeEx, IOL_SetTransparentModeExt,
 *   IOL_SetTransparentMode, IOL_SetCPU_Pin and IOL_Command. Each of them answers IOL_E_TIMEOUT
 *   once its bound (above) has passed, having sent and changed nothing, and only then does the
 *   callback go on; IOL_Destroy waits until the callback has returned, for ever if the callback
 *   waits for it, and then tells a master that logs to stop (waiting for its answer at most half a
 *   second). IOL_GetSensorStatus takes no lock
 *   and answers at once (and, as every call, closes a connection whose master went, leaving the
 *   rest of that close to the callback's return). Hand such work to a thread the callback does
 *   not wait for. */
/* An asynchronous ISDU request answers IOL_ASYNC_SENT at once also while a reply owed to an
 * earlier request of its kind may still come (a synchronous request of the kind under way, or the
 * late reply of one that timed out, refused a wrong reply, or was given up with its callback),
 * which could otherwise be taken for its answer: its frame then goes out once that reply came or
 * its time passed (at most 20 s after the earlier request's frame, or the earlier synchronous
 * request's own bound), and its callback completes it as usual. Cleared callbacks or a close
 * before that give it up with nothing sent and nothing owed to it. IOL_BUSY only while another
 * asynchronous request of the connection is pending. */
typedef void (*IOL_IsduCallback)(int handle, int port, IsduRequest* request);
typedef void (*IOL_EventCallback)(int handle, int port, EventRecord* event); /* valid during the call */

typedef struct CallbackTable {
    IOL_IsduCallback readCompleted;  /* set: IOL_ReadReq works asynchronously */
    IOL_IsduCallback writeCompleted; /* set: IOL_WriteReq works asynchronously */
    IOL_EventCallback event;         /* set: events bypass the ring */
} CallbackTable;

TESSIVO_STATIC_ASSERT(sizeof(PortConfig) == 31, "PortConfig is 31 bytes");
TESSIVO_STATIC_ASSERT(sizeof(IsduRequest) == 262, "IsduRequest is 262 bytes");
TESSIVO_STATIC_ASSERT(sizeof(EventRecord) == 11, "EventRecord is 11 bytes");
TESSIVO_STATIC_ASSERT(sizeof(ModeInfo) == 21, "ModeInfo is 21 bytes");
TESSIVO_STATIC_ASSERT(sizeof(ModeInfoEx) == 29, "ModeInfoEx is 29 bytes");
TESSIVO_STATIC_ASSERT(sizeof(MasterInfo) == 19, "MasterInfo is 19 bytes");
TESSIVO_STATIC_ASSERT(sizeof(DllInfo) == 60, "DllInfo is 60 bytes");
TESSIVO_STATIC_ASSERT(sizeof(DeviceEntry) == 124, "DeviceEntry is 124 bytes");
TESSIVO_STATIC_ASSERT(sizeof(TransparentConfig) == 92, "TransparentConfig is 92 bytes");

#if defined(TESSIVO_BUILDING)
#define TESSIVO_API __attribute__((visibility("default")))
#else
#define TESSIVO_API
#endif

/* ---- Opening, configuration, information --------------------------------------------------- */
TESSIVO_API int IOL_Create(const char* comName);
TESSIVO_API int IOL_CreateEx(const char* comName, char* masterName /* 16 chars */);
TESSIVO_API int IOL_Destroy(int handle);
TESSIVO_API int IOL_GetDLLInfo(DllInfo* info);
TESSIVO_API int IOL_GetMasterInfo(int handle, MasterInfo* info);
TESSIVO_API int IOL_SetPortConfig(int handle, int port, const PortConfig* config);
TESSIVO_API int IOL_SetCommand(int handle, int port, int command);
/* IOL_GetMode and IOL_GetModeEx read the device's page synchronously, also with a read-completion
 * callback set, which their read never reaches (IOL_BUSY while an asynchronous request is pending). */
TESSIVO_API int IOL_GetMode(int handle, int port, ModeInfo* info);
TESSIVO_API int IOL_GetModeEx(int handle, int port, ModeInfoEx* info, int keep);
TESSIVO_API int IOL_GetSensorStatus(int handle, int port, int* status);
TESSIVO_API int IOL_SetTransparentModeExt(int handle, int port, const TransparentConfig* config);
TESSIVO_API int IOL_SetTransparentMode(int handle, const TransparentConfig* config);
TESSIVO_API int IOL_SetCPU_Pin(int handle, int pin, int value);
/* A built frame may carry any command but 4 and 32, whose answers the library hands to the events
 * and the process-data log: those are refused with IOL_E_INVALID_ARGUMENT, nothing sent. It is the
 * library's own request of its command: it waits, as that request does, while a late reply that
 * could be taken for its answer is due, and its own answer stays due in its turn when it does not
 * come. It gets the first frame of its answer, whatever its code. Command 22 (the data-storage
 * upload) gets the first chunk; the master's other chunks answer no later request (another upload
 * waits for the last, within its bound). Commands 2, 6 and 9 are ISDU reads, 3, 7 and 8 writes: while such a frame is
 * on the wire an asynchronous request of its kind holds its frame back (IOL_ASYNC_SENT at once);
 * while one is pending it waits for its completion, within its bound, or answers IOL_E_TIMEOUT
 * having sent nothing. */
TESSIVO_API int IOL_Command(int handle, int port, uint8_t* frame, int length, int* replyLength);

/* ---- ISDU, process data, events, data storage ---------------------------------------------- */
TESSIVO_API int IOL_ReadReq(int handle, int port, IsduRequest* request);
TESSIVO_API int IOL_WriteReq(int handle, int port, IsduRequest* request);
TESSIVO_API int IOL_ReadInputs(int handle, int port, uint8_t* data, int* length, int* status);
TESSIVO_API int IOL_ReadOutputs(int handle, int port, uint8_t* data, int* length, int* status);
TESSIVO_API int IOL_WriteOutputs(int handle, int port, const uint8_t* data, int length);
TESSIVO_API int IOL_TransferProcessData(int handle, int port, const uint8_t* outputs, int outputLength,
                                        uint8_t* inputs, int* inputLength, int* status);
TESSIVO_API int IOL_ReadEvent(int handle, EventRecord* record, int* status);
TESSIVO_API int IOL_SetCallbacks(int handle, const CallbackTable* table);
TESSIVO_API int IOL_DS_Command(int handle, int port, int command);
TESSIVO_API int IOL_DS_ContentGet(int handle, int port, uint8_t* buffer /* IOL_DS_CONTENT_MAX */, int* length);
TESSIVO_API int IOL_DS_ContentSet(int handle, int port, const uint8_t* data, int length);

/* ---- Process-data logging ------------------------------------------------------------------ */
/* A stop of another thread that closes the file of a start before the master's answer came ends
 * that log: the start answers 0 (with the interval in use), no row is written, and the master is
 * left not logging. A close of the connection stops a log that the master may be running. */
TESSIVO_API int IOL_StartDataLogging(int handle, int port, const char* fileName, uint32_t* interval);
TESSIVO_API int IOL_StopDataLogging(int handle);

/* ---- Discovery ----------------------------------------------------------------------------- */
TESSIVO_API int IOL_GetUSBDevices(DeviceEntry* list, int maxEntries);

#ifdef __cplusplus
}
#endif

#undef TESSIVO_STATIC_ASSERT

#endif /* TESSIVO_H */
