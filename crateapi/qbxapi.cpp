// The string wrappers around the crate library's fixed 8-bit fields.
#include "qbxapiwrappers.h"

#include <cstring>
#include <memory>

#include "cp1251.h"

void QBX_SetCrateSerial(TQbxHandle& handle, const std::u16string& serial) {
    // The low byte of each code unit, no code-page conversion: serials are plain ASCII in practice, and
    // this is what the library has always been given.
    for (size_t i = 0; i < QBX_SERIAL_SIZE; ++i) {
        handle.crate_serial[i] = i < serial.size() ? static_cast<uint8_t>(serial[i] & 0xFFu) : 0;
    }
}

namespace {

// A slot holds its serial up to the first zero byte; a full slot has no terminator.
std::u16string SlotToString(const uint8_t* slot) {
    const void* zero = std::memchr(slot, 0, QBX_SERIAL_SIZE);
    size_t length =
        zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - slot) : size_t{QBX_SERIAL_SIZE};
    return qbx::DecodeCp1251(std::string_view(reinterpret_cast<const char*>(slot), length));
}

}  // namespace

int32_t QBX_GetCrateList(TQbxHandle& handle, std::u16string serials[], int high, int& count) {
    count = 0;
    // Not cleared on purpose: the library marks every slot it leaves unused.
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(QBX_CRATE_LIST_SIZE);
    const int32_t result = QBX_GetCrates(&handle, buffer.get());
    if (result != QBX_OK) return result;

    for (int slot = 0; slot < QBX_CRATE_SLOTS; ++slot) {
        const uint8_t* bytes = buffer.get() + slot * QBX_SERIAL_SIZE;
        if (bytes[0] == 0) continue;
        if (count <= high) serials[count] = SlotToString(bytes);
        ++count;
    }
    return result;
}

std::u16string QBX_GetErrorText(int32_t code) {
    const char* text = QBX_GetErrorString(code);
    return text ? qbx::DecodeCp1251(text) : std::u16string();
}
