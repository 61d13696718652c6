// The three string wrappers the rest of the system uses instead of the library's fixed 8-bit fields.
// They are the system's own C++ and are not part of the installed library interface: libqbxapi exports
// only its C calls, so a program built against the installed headers never sees these.
#pragma once

#include <cstdint>
#include <string>

#include "qbxapi.h"

/* Writes serial into handle.crate_serial: byte i is the low 8 bits of UTF-16 code unit i, zero-padded;
 * characters past the 16th are dropped. */
void QBX_SetCrateSerial(TQbxHandle& handle, const std::u16string& serial);

/* Asks an open server connection for its crates and stores the serials of the non-empty slots, in slot
 * order, in serials[0..high]. count becomes the number of non-empty slots (stored or not). On a nonzero
 * result count is 0 and serials is untouched. Returns the result of QBX_GetCrates. */
int32_t QBX_GetCrateList(TQbxHandle& handle, std::u16string serials[], int high, int& count);

/* The library's text for a result code, decoded from Windows-1251. */
std::u16string QBX_GetErrorText(int32_t code);
