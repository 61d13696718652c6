/* Compiled as every C and C++ standard the installed headers promise, with every warning an error:
 * the headers alone, as a program of someone else's includes them. */
#include <qbxapi.h>

int main(void) {
    TQbxHandle handle;
    TQbxCrateInfo info;
    handle.zero_word = 0;
    info.crate_type = QBX_CRATE_TYPE_NB_2;
    return (int)sizeof handle + info.crate_type + QBX_OK + QBX_MARK_MODE_INTERNAL + QBX_CRATE_LIST_SIZE;
}
