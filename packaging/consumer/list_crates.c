/* A program of someone else's, built against the installed libqbxapi with pkg-config: lists the
 * crates the server sees, one line each, the serial and the type code (or the result code of a crate
 * that does not answer its info query). Written in C89 so that the oldest mode the headers promise is
 * the one really used. */
#include <stdio.h>
#include <string.h>

#include <qbxapi.h>

static void Name(TQbxHandle* handle, const char* serial, size_t length) {
    QBX_Init(handle);
    handle->zero_word = 0;
    memset(handle->crate_serial, 0, sizeof handle->crate_serial);
    memcpy(handle->crate_serial, serial, length);
}

int main(void) {
    TQbxHandle server;
    uint8_t list[QBX_CRATE_LIST_SIZE];
    int32_t result;
    int slot;

    Name(&server, QBX_SERVER_SERIAL, sizeof QBX_SERVER_SERIAL - 1);
    result = QBX_Open(&server);
    if (result == QBX_OK) result = QBX_GetCrates(&server, list);
    if (result != QBX_OK) {
        fprintf(stderr, "list_crates: %d\n", (int)result);
        QBX_Close(&server);
        return 1;
    }
    for (slot = 0; slot < QBX_CRATE_SLOTS; ++slot) {
        const char* serial = (const char*)list + slot * QBX_SERIAL_SIZE;
        size_t length = 0;
        TQbxHandle crate;
        TQbxCrateInfo info;
        while (length < QBX_SERIAL_SIZE && serial[length] != 0) ++length;
        if (length == 0) continue;
        Name(&crate, serial, length);
        result = QBX_Open(&crate);
        if (result == QBX_OK) result = QBX_GetCrateInfo(&crate, &info);
        printf("%.*s %d\n", (int)length, serial, result == QBX_OK ? (int)info.crate_type : (int)result);
        QBX_Close(&crate);
    }
    QBX_Close(&server);
    return 0;
}
