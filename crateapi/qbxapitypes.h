/* Records exchanged with the crate library. Both are C layouts shared with libqbxapi: their sizes and
 * offsets are part of the library's binary interface and must never move. */
#ifndef QBXAPITYPES_H
#define QBXAPITYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One connection to the crate server or to one crate. The caller owns the record (usually a local);
 * the library keeps its connection state in the bytes the caller never touches. */
typedef struct TQbxHandle {
    uint8_t library_head[6];  /* the library's; never touched by callers */
    uint8_t crate_serial[16]; /* serial of the crate: 8-bit characters, zero-padded, no terminator needed */
    uint16_t zero_word;       /* set to 0 right after QBX_Init on every handle */
    uint8_t library_tail[12]; /* the library's; never touched by callers */
} TQbxHandle;

/* What a crate says about itself. Only the type code is read. */
typedef struct TQbxCrateInfo {
    uint8_t crate_type;
    uint8_t reserved;
} TQbxCrateInfo;

#ifdef __cplusplus
}
#endif

/* The layout checked wherever the header is compiled. Every C and C++ standard the header supports
 * takes one of the three forms; the messages are there because C11 and C++11 require one. */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(TQbxHandle) == 36, "TQbxHandle must be 36 bytes");
static_assert(offsetof(TQbxHandle, library_head) == 0, "library_head at 0");
static_assert(offsetof(TQbxHandle, crate_serial) == 6, "crate_serial at 6");
static_assert(offsetof(TQbxHandle, zero_word) == 22, "zero_word at 22");
static_assert(offsetof(TQbxHandle, library_tail) == 24, "library_tail at 24");
static_assert(sizeof(TQbxCrateInfo) == 2, "TQbxCrateInfo must be 2 bytes");
static_assert(offsetof(TQbxCrateInfo, crate_type) == 0, "crate_type at 0");
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(TQbxHandle) == 36, "TQbxHandle must be 36 bytes");
_Static_assert(offsetof(TQbxHandle, crate_serial) == 6, "crate_serial at 6");
_Static_assert(offsetof(TQbxHandle, zero_word) == 22, "zero_word at 22");
_Static_assert(sizeof(TQbxCrateInfo) == 2, "TQbxCrateInfo must be 2 bytes");
#else
/* C89/C99: an array of negative size stops the compile when the layout is off. */
typedef char QbxHandleLayoutCheck[(sizeof(TQbxHandle) == 36 && offsetof(TQbxHandle, crate_serial) == 6 &&
                                   offsetof(TQbxHandle, zero_word) == 22 && sizeof(TQbxCrateInfo) == 2)
                                      ? 1
                                      : -1];
#endif

#endif /* QBXAPITYPES_H */
