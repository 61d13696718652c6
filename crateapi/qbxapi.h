/* The crate library's nine operations, and its own call for a thread's server, with C linkage. This
 * header and the two it includes are the library's installed interface, so they stay plain C that any
 * C or C++ compiler takes; the string wrappers the system itself uses are in qbxapiwrappers.h. */
#ifndef QBXAPI_H
#define QBXAPI_H

#include <stdint.h>

#include "qbxapidefine.h"
#include "qbxapitypes.h"

/* On Windows the DLL's export table comes from its .def file; elsewhere the nine operations and
 * QBX_SetThreadServer are the only symbols the shared library makes visible. */
#if defined(_WIN32)
#define QBXAPI_EXPORT
#elif defined(__GNUC__)
#define QBXAPI_EXPORT __attribute__((visibility("default")))
#else
#define QBXAPI_EXPORT
#endif

/* The operations' calling convention: __stdcall on 32-bit Windows, as Windows libraries are called
 * from any language there; the platform's own convention everywhere else. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define QBXAPI_CALL __stdcall
#else
#define QBXAPI_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares a handle: the library's bytes get their initial state, crate_serial is left empty.
 * Always returns QBX_OK; callers do not read it. */
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_Init(TQbxHandle* handle);

/* Connects the handle to the crate named by crate_serial, to the server for QBX_SERVER_SERIAL, or to
 * the server's only crate when crate_serial is empty. Returns QBX_OK or a negative code (the
 * QBX_ERR_* constants). */
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_Open(TQbxHandle* handle);

/* Releases the connection. Safe after a failed open and when repeated. Always returns QBX_OK. */
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_Close(TQbxHandle* handle);

/* On a server connection: fills the 256-byte buffer with up to 16 serials of 16 bytes; every slot
 * not used gets a zero first byte. Returns QBX_OK or a negative code. */
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_GetCrates(TQbxHandle* handle, uint8_t* crate_list);

/* On a crate connection: sets info->crate_type. Returns QBX_OK or a negative code. */
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_GetCrateInfo(TQbxHandle* handle, TQbxCrateInfo* info);

/* Zero-terminated Windows-1251 text for a result code, in static storage: never freed by the caller. */
QBXAPI_EXPORT const char* QBXAPI_CALL QBX_GetErrorString(int32_t code);

/* Mark commands on a crate connection. mode is a QBX_MARK_MODE_* code. Return QBX_OK or a negative code. */
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_StartSecondMark(TQbxHandle* handle, uint8_t mode);
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_StopSecondMark(TQbxHandle* handle);
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_MakeStartMark(TQbxHandle* handle, uint8_t mode);

/* The library's own call, beside the nine: sets the crate server ("host:port", as QBXAPI_SERVER takes
 * it) for the calling thread's later QBX_Opens, in place of QBXAPI_SERVER; other threads are not
 * affected, and the timeouts stay the environment's. NULL puts the thread back on QBXAPI_SERVER (or
 * the default). It reads no environment, takes no lock and keeps nothing past the thread's end, so a
 * program need never change its environment to choose a server. Returns QBX_OK, or
 * QBX_ERR_BAD_SERVER_SETTING for an empty or malformed value, which leaves the thread's setting as it
 * was. */
QBXAPI_EXPORT int32_t QBXAPI_CALL QBX_SetThreadServer(const char* server);

#ifdef __cplusplus
}
#endif

#endif /* QBXAPI_H */
