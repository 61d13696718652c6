// The library's result codes with their names and the texts QBX_GetErrorString gives for them, once:
// the library encodes these texts, and the exporter of the build's facts writes the names and texts
// into the documentation and the Python package. A new code is one row here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "qbxapidefine.h"

namespace qbx::lib {

struct ResultText {
    int32_t code;
    std::string_view name;  // the enumerator's name in qbxapidefine.h
    std::u16string_view text;
};

// The name is written by the preprocessor from the enumerator itself, so it cannot drift from it.
#define QBX_RESULT_TEXT(code, text) \
    ResultText {                    \
        code, #code, text           \
    }
inline constexpr std::array kResultTexts{
    QBX_RESULT_TEXT(QBX_OK, u"Успешно"),
    QBX_RESULT_TEXT(QBX_ERR_SERVER_UNREACHABLE, u"Нет связи с сервером крейтов"),
    QBX_RESULT_TEXT(QBX_ERR_TIMEOUT, u"Сервер крейтов не ответил вовремя"),
    QBX_RESULT_TEXT(QBX_ERR_CONNECTION_LOST, u"Связь с сервером крейтов прервана"),
    QBX_RESULT_TEXT(QBX_ERR_PROTOCOL, u"Ошибка протокола обмена с сервером крейтов"),
    QBX_RESULT_TEXT(QBX_ERR_CRATE_NOT_FOUND, u"Крейт с таким серийным номером не найден"),
    QBX_RESULT_TEXT(QBX_ERR_CRATE_NOT_SELECTED, u"Крейт не выбран: выберите крейт в списке"),
    QBX_RESULT_TEXT(QBX_ERR_CRATE_NOT_ANSWERING, u"Крейт не отвечает"),
    QBX_RESULT_TEXT(QBX_ERR_COMMAND_REJECTED, u"Крейт отклонил команду"),
    QBX_RESULT_TEXT(QBX_ERR_INVALID_MARK_MODE, u"Недопустимый режим метки"),
    QBX_RESULT_TEXT(QBX_ERR_HANDLE_NOT_OPEN, u"Соединение не открыто"),
    QBX_RESULT_TEXT(QBX_ERR_BAD_SERVER_SETTING, u"Неверная настройка адреса сервера крейтов (QBXAPI_SERVER)"),
    QBX_RESULT_TEXT(QBX_ERR_HANDLE_ALREADY_OPEN, u"Соединение уже открыто"),
    QBX_RESULT_TEXT(QBX_ERR_NULL_POINTER, u"Библиотека вызвана с пустым указателем"),
    QBX_RESULT_TEXT(QBX_ERR_SERVER_NAME_UNKNOWN, u"Имя сервера крейтов не найдено (QBXAPI_SERVER)"),
};
#undef QBX_RESULT_TEXT

// For any code not in the table, a newer library's included.
inline constexpr std::u16string_view kUnknownResultText = u"Неизвестная ошибка";

namespace result_text_checks {
constexpr bool DistinctCodes() {
    for (size_t i = 0; i < kResultTexts.size(); ++i) {
        for (size_t j = i + 1; j < kResultTexts.size(); ++j) {
            if (kResultTexts[i].code == kResultTexts[j].code) return false;
        }
    }
    return true;
}
static_assert(DistinctCodes(), "two result texts share a code");
static_assert(kResultTexts[0].code == QBX_OK, "success comes first");
}  // namespace result_text_checks

}  // namespace qbx::lib
