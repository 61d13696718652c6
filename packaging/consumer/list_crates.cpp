// The same lister as list_crates.c, as a C++ program built with CMake against the installed package
// (find_package(qbxapi CONFIG)): the installed headers must give a C++ program nothing that the
// library does not export.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include <qbxapi.h>

namespace {

TQbxHandle Named(const std::string& serial) {
    TQbxHandle handle;
    QBX_Init(&handle);
    handle.zero_word = 0;
    std::memset(handle.crate_serial, 0, sizeof handle.crate_serial);
    std::memcpy(handle.crate_serial, serial.data(), serial.size());
    return handle;
}

}  // namespace

int main() {
    TQbxHandle server = Named(QBX_SERVER_SERIAL);
    std::array<uint8_t, QBX_CRATE_LIST_SIZE> list{};
    int32_t result = QBX_Open(&server);
    if (result == QBX_OK) result = QBX_GetCrates(&server, list.data());
    if (result != QBX_OK) {
        std::fprintf(stderr, "list_crates: %d (%s)\n", static_cast<int>(result), QBX_GetErrorString(result));
        QBX_Close(&server);
        return 1;
    }
    for (int slot = 0; slot < QBX_CRATE_SLOTS; ++slot) {
        const char* bytes = reinterpret_cast<const char*>(list.data()) + slot * QBX_SERIAL_SIZE;
        const std::string serial(bytes, strnlen(bytes, QBX_SERIAL_SIZE));
        if (serial.empty()) continue;
        TQbxHandle crate = Named(serial);
        TQbxCrateInfo info{};
        result = QBX_Open(&crate);
        if (result == QBX_OK) result = QBX_GetCrateInfo(&crate, &info);
        std::printf("%s %d\n", serial.c_str(),
                    result == QBX_OK ? static_cast<int>(info.crate_type) : static_cast<int>(result));
        QBX_Close(&crate);
    }
    QBX_Close(&server);
    return 0;
}
