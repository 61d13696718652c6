/* A C program calling the library through its installed headers and its import library (or shared
 * object): the headers must stay C, and the calling convention and names in them must be the ones
 * the library exports. Exits 0 when every check holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qbxapi.h"

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    TQbxHandle handle;
    TQbxCrateInfo info;
    uint8_t list[QBX_CRATE_LIST_SIZE];
    const char* text;

    memset(&handle, 0xCC, sizeof handle);
    Expect(QBX_Init(&handle) == QBX_OK, "QBX_Init");
    handle.zero_word = 0;
    Expect(QBX_Open(NULL) == QBX_ERR_NULL_POINTER, "QBX_Open");
    Expect(QBX_GetCrates(&handle, list) == QBX_ERR_HANDLE_NOT_OPEN, "QBX_GetCrates on a handle not open");
    Expect(QBX_GetCrateInfo(&handle, &info) == QBX_ERR_HANDLE_NOT_OPEN,
           "QBX_GetCrateInfo on a handle not open");
    Expect(QBX_StartSecondMark(&handle, QBX_MARK_MODE_INTERNAL) == QBX_ERR_HANDLE_NOT_OPEN,
           "QBX_StartSecondMark");
    Expect(QBX_StopSecondMark(&handle) == QBX_ERR_HANDLE_NOT_OPEN, "QBX_StopSecondMark");
    Expect(QBX_MakeStartMark(&handle, QBX_MARK_MODE_INTERNAL) == QBX_ERR_HANDLE_NOT_OPEN,
           "QBX_MakeStartMark");
    Expect(QBX_GetCrateInfo(&handle, NULL) == QBX_ERR_NULL_POINTER, "a null pointer");
    Expect(QBX_Close(&handle) == QBX_OK, "QBX_Close");

    /* "Успешно" in Windows-1251 */
    text = QBX_GetErrorString(QBX_OK);
    Expect(text != NULL && strcmp(text, "\xD3\xF1\xEF\xE5\xF8\xED\xEE") == 0, "QBX_GetErrorString(QBX_OK)");

    Expect(QBX_SetThreadServer("127.0.0.1:47811") == QBX_OK, "QBX_SetThreadServer");
    Expect(QBX_SetThreadServer("") == QBX_ERR_BAD_SERVER_SETTING, "QBX_SetThreadServer with an empty value");
    Expect(QBX_SetThreadServer(NULL) == QBX_OK, "QBX_SetThreadServer(NULL)");

    if (failures == 0) printf("the C caller reached the nine operations and QBX_SetThreadServer\n");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
