; The installer's and the uninstaller's own texts, in each of its languages (NSIS's own pages bring
; theirs): English for an English Windows and any language the installer has not, Russian for the
; operators'; a text missing in one of them stops makensis. Included by NSIS.template.in after its
; languages; ${QBX_PRODUCT} and ${VERSION} are its defines, $1 the version already installed. The
; components page takes its names and descriptions from here through installer.cmake:
; QBX_NAME_<component> and QBX_DESCRIPTION_<component>.

LangString QBX_NAME_libqbxapi1 ${LANG_ENGLISH} "Crate library"
LangString QBX_NAME_libqbxapi1 ${LANG_RUSSIAN} "Библиотека крейтов"
LangString QBX_DESCRIPTION_libqbxapi1 ${LANG_ENGLISH} \
  "libqbxapi.dll, the crate library: connects programs to the crates behind a crate server."
LangString QBX_DESCRIPTION_libqbxapi1 ${LANG_RUSSIAN} \
  "libqbxapi.dll, библиотека крейтов: связывает программы с крейтами через сервер крейтов."

LangString QBX_NAME_libqbxapi_dev ${LANG_ENGLISH} "Development files"
LangString QBX_NAME_libqbxapi_dev ${LANG_RUSSIAN} "Файлы для разработки"
LangString QBX_DESCRIPTION_libqbxapi_dev ${LANG_ENGLISH} \
  "Crate library: headers and import library, with the pkg-config file and the CMake package, for building programs against libqbxapi."
LangString QBX_DESCRIPTION_libqbxapi_dev ${LANG_RUSSIAN} \
  "Библиотека крейтов: заголовочные файлы и библиотека импорта, с файлом pkg-config и пакетом CMake, для сборки программ с libqbxapi."

LangString QBX_NAME_qbxnb_marks ${LANG_ENGLISH} "${QBX_PRODUCT}"
LangString QBX_NAME_qbxnb_marks ${LANG_RUSSIAN} "${QBX_PRODUCT}"
LangString QBX_DESCRIPTION_qbxnb_marks ${LANG_ENGLISH} \
  "The window and qbxnb-marks-cli: the crates a crate server reaches, and their synchronisation marks."
LangString QBX_DESCRIPTION_qbxnb_marks ${LANG_RUSSIAN} \
  "Окно и qbxnb-marks-cli: крейты, доступные через сервер крейтов, и их синхрометки."

; An earlier install found when the installer starts: remove it first (Yes), install over it (No), or
; stop (Cancel).
LangString QBX_INSTALLED ${LANG_ENGLISH} \
  "${QBX_PRODUCT} $1 is already installed.$\n$\nDo you want to uninstall version $1 before installing version ${VERSION}?"
LangString QBX_INSTALLED ${LANG_RUSSIAN} \
  "Программа ${QBX_PRODUCT} $1 уже установлена.$\n$\nУдалить версию $1 перед установкой версии ${VERSION}?"
LangString QBX_INSTALLED_UNKNOWN_VERSION ${LANG_ENGLISH} \
  "${QBX_PRODUCT} is already installed, in a version that does not say which.$\n$\nDo you want to uninstall it before installing version ${VERSION}?"
LangString QBX_INSTALLED_UNKNOWN_VERSION ${LANG_RUSSIAN} \
  "Программа ${QBX_PRODUCT} уже установлена, её версия неизвестна.$\n$\nУдалить её перед установкой версии ${VERSION}?"
LangString QBX_UNINSTALL_FAILED ${LANG_ENGLISH} "The installed version could not be uninstalled."
LangString QBX_UNINSTALL_FAILED ${LANG_RUSSIAN} "Не удалось удалить установленную версию."
