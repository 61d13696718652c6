# Written by facts/export_facts.cpp from the tables the C++ code is built from
# (crateapi/mark_vocabulary.h, marks/mark_actions.h, the crate library's headers); do not edit:
# cmake --build --preset ci --target qbx_export_facts writes it again.
"""The crate library's vocabulary: its modes, commands and result codes, the crate models, the
reports' prefixes and the layout of its records."""

import enum
import types

VERSION = "1.0.0.0"
LIBRARY = "libqbxapi.so.1"
SERVER_VARIABLE = "QBXAPI_SERVER"
SERVER_SERIAL = "#SERVER_CONTROL"
SERIAL_SIZE = 16
CRATE_SLOTS = 16
HANDLE_SIZE = 36
HANDLE_SERIAL_OFFSET = 6
HANDLE_ZERO_WORD_OFFSET = 22
CRATE_INFO_SIZE = 2


class Mode(enum.IntEnum):
    """Where a second mark or a start mark takes its timing from; the value is the library's code.

    In the order of the window's mode boxes, the first their default:

    INTERNAL (Внутренняя): internal
    RISE1 (Фронт DIGIN1): rising edge DIGIN1
    FALL1 (Спад DIGIN1): falling edge DIGIN1
    RISE2 (Фронт DIGIN2): rising edge DIGIN2
    FALL2 (Спад DIGIN2): falling edge DIGIN2

    Commands take a member, its short name ("fall2") or its entry text ("Спад DIGIN2").
    """

    INTERNAL = 5
    RISE1 = 1
    FALL1 = 2
    RISE2 = 3
    FALL2 = 4

    @types.DynamicClassAttribute
    def short_name(self) -> str:
        """The name typed in a shell: "internal", "rise1", ..."""
        return _MODE_TEXTS[self][0]

    @types.DynamicClassAttribute
    def entry(self) -> str:
        """The mode box's entry, as the operator reads it: "Внутренняя", "Фронт DIGIN1", ..."""
        return _MODE_TEXTS[self][1]

    @types.DynamicClassAttribute
    def meaning(self) -> str:
        """The crate server journal's words for the mode: "internal", "rising edge DIGIN1", ..."""
        return _MODE_TEXTS[self][2]


# (short name, entry, journal's words)
_MODE_TEXTS: dict[Mode, tuple[str, str, str]] = {
    Mode.INTERNAL: ("internal", "Внутренняя", "internal"),
    Mode.RISE1: ("rise1", "Фронт DIGIN1", "rising edge DIGIN1"),
    Mode.FALL1: ("fall1", "Спад DIGIN1", "falling edge DIGIN1"),
    Mode.RISE2: ("rise2", "Фронт DIGIN2", "rising edge DIGIN2"),
    Mode.FALL2: ("fall2", "Спад DIGIN2", "falling edge DIGIN2"),
}

#: The mode the window's mode boxes start on, and the commands' default.
DEFAULT_MODE = Mode.INTERNAL


class Command(enum.IntEnum):
    """The three mark commands; the value is the request's kind on the wire. Error.command names
    the command that failed."""

    START_SECOND_MARKS = 4
    STOP_SECOND_MARKS = 5
    MAKE_START_MARK = 6

    @types.DynamicClassAttribute
    def journal_name(self) -> str:
        """The crate server journal's command= word: "start-second-marks", ..."""
        return _COMMAND_FACTS[self][0]

    @types.DynamicClassAttribute
    def takes_mode(self) -> bool:
        """Whether the command is sent with a mode."""
        return _COMMAND_FACTS[self][1]

    @types.DynamicClassAttribute
    def report_prefix(self) -> str:
        """What the window's report of a refused command says before the library's text."""
        return _COMMAND_FACTS[self][2]

    @types.DynamicClassAttribute
    def verb(self) -> str:
        """The qbxnb-marks-cli command: "start", "stop" or "mark"."""
        return _COMMAND_FACTS[self][3]


# (journal word, takes a mode, report prefix of a refusal, command-line verb)
_COMMAND_FACTS: dict[Command, tuple[str, bool, str, str]] = {
    Command.START_SECOND_MARKS: ("start-second-marks", True, "Не удалось запустить синхрометки: ", "start"),
    Command.STOP_SECOND_MARKS: ("stop-second-marks", False, "Не удалось остановить синхрометки: ", "stop"),
    Command.MAKE_START_MARK: ("make-start-mark", True, "Не удалось сгенерировать метку СТАРТ: ", "mark"),
}


class ErrorCode(enum.IntEnum):
    """The library's result codes by name: OK (0) and the failures, all negative. Error.code is
    one of them, or another negative number should a newer library have more."""

    OK = 0
    SERVER_UNREACHABLE = -1
    TIMEOUT = -2
    CONNECTION_LOST = -3
    PROTOCOL = -4
    CRATE_NOT_FOUND = -5
    CRATE_NOT_SELECTED = -6
    CRATE_NOT_ANSWERING = -7
    COMMAND_REJECTED = -8
    INVALID_MARK_MODE = -9
    HANDLE_NOT_OPEN = -10
    BAD_SERVER_SETTING = -11
    HANDLE_ALREADY_OPEN = -12
    NULL_POINTER = -13
    SERVER_NAME_UNKNOWN = -14


#: The model name the list shows for each crate type code.
CRATE_MODELS: dict[int, str] = {
    10: "QBX-B-12",
    21: "QBX-B-1",
    30: "QBX-NB-12",
    31: "QBX-NB-2",
    40: "QBX-KB-1",
    41: "QBX-KNB-1",
}
UNKNOWN_CRATE_MODEL = "Неизвестный крейт"

# The reports' prefixes of the steps before a command.
SERVER_OPEN_FAILED = "Не удалось установить связь с сервером: "
CRATE_LIST_FAILED = "Не удалось получить список крейтов: "
CRATE_OPEN_FAILED = "Не удалось установить связь с крейтом: "
