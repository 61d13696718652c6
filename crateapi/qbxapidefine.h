/* Constants of the crate library: sizes, the server's serial, mark modes, crate types, result codes. */
#ifndef QBXAPIDEFINE_H
#define QBXAPIDEFINE_H

/* The serial that names the crate server itself rather than one of its crates. */
#define QBX_SERVER_SERIAL "#SERVER_CONTROL"

enum {
    QBX_SERIAL_SIZE = 16,                                   /* bytes of crate_serial and of one list slot */
    QBX_CRATE_SLOTS = 16,                                   /* slots in the crate list buffer */
    QBX_CRATE_LIST_SIZE = QBX_SERIAL_SIZE * QBX_CRATE_SLOTS /* 256 bytes */
};

/* Mark mode codes: where a second mark or a start mark takes its timing from. */
enum {
    QBX_MARK_MODE_DIGIN1_RISE = 1, /* rising edge at DIGIN1 */
    QBX_MARK_MODE_DIGIN1_FALL = 2, /* falling edge at DIGIN1 */
    QBX_MARK_MODE_DIGIN2_RISE = 3, /* rising edge at DIGIN2 */
    QBX_MARK_MODE_DIGIN2_FALL = 4, /* falling edge at DIGIN2 */
    QBX_MARK_MODE_INTERNAL = 5     /* the crate's internal source */
};

/* Crate type codes, as QBX_GetCrateInfo reports them in crate_type. */
enum {
    QBX_CRATE_TYPE_B_12 = 10,
    QBX_CRATE_TYPE_B_1 = 21,
    QBX_CRATE_TYPE_NB_12 = 30,
    QBX_CRATE_TYPE_NB_2 = 31,
    QBX_CRATE_TYPE_KB_1 = 40,
    QBX_CRATE_TYPE_KNB_1 = 41
};

/* Result codes. 0 is success; every failure is negative, one code per condition. */
enum {
    QBX_OK = 0,
    QBX_ERR_SERVER_UNREACHABLE =
        -1,                       /* no connection to the crate server (refused, no route, connect timeout) */
    QBX_ERR_TIMEOUT = -2,         /* the server did not answer within the reply timeout */
    QBX_ERR_CONNECTION_LOST = -3, /* the connection closed while a call was in progress */
    QBX_ERR_PROTOCOL = -4, /* a reply that is malformed, truncated, oversized, or of the wrong kind or id */
    QBX_ERR_CRATE_NOT_FOUND = -5,      /* the server sees no crate with that serial */
    QBX_ERR_CRATE_NOT_SELECTED = -6,   /* no serial given, and the server does not see exactly one crate */
    QBX_ERR_CRATE_NOT_ANSWERING = -7,  /* the crate is known but does not answer */
    QBX_ERR_COMMAND_REJECTED = -8,     /* the crate refused the command */
    QBX_ERR_INVALID_MARK_MODE = -9,    /* a mark mode code outside 1..5 */
    QBX_ERR_HANDLE_NOT_OPEN = -10,     /* the handle was never initialised, is not open, or was closed */
    QBX_ERR_BAD_SERVER_SETTING = -11,  /* QBXAPI_SERVER (or a timeout setting) cannot be understood */
    QBX_ERR_HANDLE_ALREADY_OPEN = -12, /* QBX_Open on a handle that is open already */
    QBX_ERR_NULL_POINTER = -13,        /* a pointer argument (handle, crate list, crate info) is null */
    QBX_ERR_SERVER_NAME_UNKNOWN = -14  /* the server's host name has no address, or no answer came in time */
};

#endif /* QBXAPIDEFINE_H */
