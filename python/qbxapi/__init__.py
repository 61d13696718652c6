"""The crate library libqbxapi from Python: the crate list and the three synchronisation-mark commands.

    import qbxapi

    for crate in qbxapi.list_crates(server="127.0.0.1:47811"):
        print(crate)                            # QBX-NB-2: NB2-0001
    with qbxapi.open_crate("NB2-0001") as crate:
        crate.start_second_marks("fall2")       # or qbxapi.Mode.FALL2

The package calls the installed libqbxapi.so.1 through ctypes; QBXAPI_LIBRARY, when set, names another
file of the library (a build tree's). Every failure raises qbxapi.Error, with the library's result code,
its text and the report the window shows for it; nothing fails silently. Each call opens its own
connections and closes them on every path.

The modes, the commands and the crate models are those of the window and of qbxnb-marks-cli: they are
written into this package (qbxapi._vocabulary) from the same tables.
"""

from __future__ import annotations

import ctypes
import dataclasses
import os
import weakref

from . import _vocabulary
from ._vocabulary import Command, ErrorCode, Mode

__all__ = [
    "Command",
    "Crate",
    "CrateConnection",
    "Error",
    "ErrorCode",
    "LIBRARY_VARIABLE",
    "Mode",
    "list_crates",
    "model_name",
    "open_crate",
]

__version__ = _vocabulary.VERSION

#: The environment variable that names the library file to load instead of the installed one.
LIBRARY_VARIABLE = "QBXAPI_LIBRARY"


# --- The vocabulary ---------------------------------------------------------------------------------

def model_name(type_code: int) -> str:
    """The model name the window shows for a crate type code ("QBX-NB-2" for 31), or its name for a
    crate of a type it does not know ("Неизвестный крейт")."""
    return _vocabulary.CRATE_MODELS.get(type_code, _vocabulary.UNKNOWN_CRATE_MODEL)


# --- The library ------------------------------------------------------------------------------------

class _Handle(ctypes.Structure):
    _fields_ = [
        ("library_head", ctypes.c_uint8 * _vocabulary.HANDLE_SERIAL_OFFSET),
        ("crate_serial", ctypes.c_uint8 * _vocabulary.SERIAL_SIZE),
        ("zero_word", ctypes.c_uint16),
        ("library_tail",
         ctypes.c_uint8 * (_vocabulary.HANDLE_SIZE - _vocabulary.HANDLE_ZERO_WORD_OFFSET - 2)),
    ]


class _CrateInfo(ctypes.Structure):
    _fields_ = [("crate_type", ctypes.c_uint8), ("reserved", ctypes.c_uint8)]


# The records are the library's binary interface: a layout that differs from its header's is a build
# that must not reach a crate.
if (ctypes.sizeof(_Handle) != _vocabulary.HANDLE_SIZE
        or _Handle.crate_serial.offset != _vocabulary.HANDLE_SERIAL_OFFSET
        or _Handle.zero_word.offset != _vocabulary.HANDLE_ZERO_WORD_OFFSET
        or ctypes.sizeof(_CrateInfo) != _vocabulary.CRATE_INFO_SIZE):
    raise ImportError("qbxapi: the library's records do not have the layout of its header")


def _load_library() -> ctypes.CDLL:
    path = os.environ.get(LIBRARY_VARIABLE) or _vocabulary.LIBRARY
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(f"qbxapi: cannot load the crate library {path}: {error}") from error
    handle = ctypes.POINTER(_Handle)
    signatures = {
        "QBX_Init": [handle],
        "QBX_Open": [handle],
        "QBX_Close": [handle],
        "QBX_GetCrates": [handle, ctypes.POINTER(ctypes.c_uint8)],
        "QBX_GetCrateInfo": [handle, ctypes.POINTER(_CrateInfo)],
        "QBX_StartSecondMark": [handle, ctypes.c_uint8],
        "QBX_StopSecondMark": [handle],
        "QBX_MakeStartMark": [handle, ctypes.c_uint8],
    }
    for name, arguments in signatures.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = ctypes.c_int32
    library.QBX_GetErrorString.argtypes = [ctypes.c_int32]
    library.QBX_GetErrorString.restype = ctypes.c_char_p
    library.QBX_SetThreadServer.argtypes = [ctypes.c_char_p]
    library.QBX_SetThreadServer.restype = ctypes.c_int32
    return library


_lib = _load_library()
_SENDERS = {
    Command.START_SECOND_MARKS: _lib.QBX_StartSecondMark,
    Command.STOP_SECOND_MARKS: _lib.QBX_StopSecondMark,
    Command.MAKE_START_MARK: _lib.QBX_MakeStartMark,
}


# --- Failures ---------------------------------------------------------------------------------------

class Error(Exception):
    """A failure of the crate library, or a call it would refuse, with what the window says of it.

    code is the library's result code (an ErrorCode where it is one it knows, e.g.
    ErrorCode.COMMAND_REJECTED), text the library's text for it ("Крейт отклонил команду"), report the
    window's report: the step's prefix and the text ("Не удалось запустить синхрометки: Крейт отклонил
    команду"), which is also str(error). command is the Command that failed, or None when the failure
    came before any command (the server, the list or the crate could not be reached).
    """

    code: int
    text: str
    report: str
    command: Command | None

    def __init__(self, code: int, text: str, report: str, command: Command | None = None) -> None:
        super().__init__(code, text, report, command)
        try:
            self.code = ErrorCode(code)
        except ValueError:
            self.code = code
        self.text = text
        self.report = report
        self.command = command

    def __str__(self) -> str:
        return self.report


def _text(code: int) -> str:
    text: bytes | None = _lib.QBX_GetErrorString(code)
    # The library's texts are Windows-1251.
    return text.decode("cp1251", errors="replace") if text is not None else ""


def _failure(prefix: str, code: int, command: Command | None = None) -> Error:
    text = _text(code)
    return Error(code, text, prefix + text, command)


# --- Connections ------------------------------------------------------------------------------------

def _checked_server(server: object, prefix: str) -> str | None:
    """server as given, or a failure raised for what the library could not take as a setting: an empty
    one would mean the environment's server, which a call that names its own never wants."""
    if server is None:
        return None
    if not isinstance(server, str) or not server or "\0" in server:
        raise _failure(prefix, ErrorCode.BAD_SERVER_SETTING)
    return server


# The library reads its server from QBXAPI_SERVER at every open unless the calling thread has set one
# of its own (QBX_SetThreadServer). A call with a server of its own sets it on its thread around its
# open and puts the thread back on QBXAPI_SERVER after: the environment is never changed, and no lock
# is needed (nor held when another thread forks).
def _open(handle: _Handle, server: str | None) -> int:
    if server is None:
        return int(_lib.QBX_Open(ctypes.byref(handle)))
    # The bytes the environment would have held; the library refuses what it cannot take as a server.
    result = int(_lib.QBX_SetThreadServer(os.fsencode(server)))
    if result != ErrorCode.OK:
        return result
    try:
        return int(_lib.QBX_Open(ctypes.byref(handle)))
    finally:
        _lib.QBX_SetThreadServer(None)


def _new_handle(serial: bytes) -> _Handle:
    """A handle prepared for serial (the library's 8-bit bytes, at most SERIAL_SIZE)."""
    handle = _Handle()
    _lib.QBX_Init(ctypes.byref(handle))
    handle.zero_word = 0
    ctypes.memmove(handle.crate_serial, serial, len(serial))
    return handle


def _close(handle: _Handle) -> None:
    _lib.QBX_Close(ctypes.byref(handle))


def _serial_bytes(serial: object) -> bytes:
    """The library's bytes for a crate serial, or a failure raised for one that cannot name a crate:
    the library would cut a longer serial to its first 16 bytes and open the crate that has those, and
    an empty one opens the server's only crate, so neither is sent."""
    prefix = _vocabulary.CRATE_OPEN_FAILED
    if not isinstance(serial, str) or serial == "":
        raise _failure(prefix, ErrorCode.CRATE_NOT_SELECTED)
    try:
        raw = serial.encode("cp1251")
    except UnicodeEncodeError:
        raise _failure(prefix, ErrorCode.CRATE_NOT_FOUND) from None
    if len(raw) > _vocabulary.SERIAL_SIZE or b"\0" in raw or serial == _vocabulary.SERVER_SERIAL:
        raise _failure(prefix, ErrorCode.CRATE_NOT_FOUND)
    return raw


@dataclasses.dataclass(frozen=True)
class Crate:
    """A crate of the list: its serial, its type code (type) and its model name (model) as the window
    shows them. str(crate) is the window's line, "QBX-NB-2: NB2-0001"."""

    serial: str
    type: int
    model: str

    def __str__(self) -> str:
        return f"{self.model}: {self.serial}"


def list_crates(server: str | None = None) -> list[Crate]:
    """The crates the server sees that answer, in the server's order, as a list of Crate.

    server is "HOST:PORT" for this call; None takes the library's setting (QBXAPI_SERVER, or its
    default). A crate that cannot be opened or does not answer its info query is left out, as the
    window leaves it out. Raises Error when the server cannot be reached or refuses its list.
    """
    server = _checked_server(server, _vocabulary.SERVER_OPEN_FAILED)
    handle = _new_handle(_vocabulary.SERVER_SERIAL.encode("ascii"))
    try:
        result = _open(handle, server)
        if result != ErrorCode.OK:
            raise _failure(_vocabulary.SERVER_OPEN_FAILED, result)
        slots = (ctypes.c_uint8 * (_vocabulary.SERIAL_SIZE * _vocabulary.CRATE_SLOTS))()
        result = _lib.QBX_GetCrates(ctypes.byref(handle), slots)
        if result != ErrorCode.OK:
            raise _failure(_vocabulary.CRATE_LIST_FAILED, result)
        crates: list[Crate] = []
        size = _vocabulary.SERIAL_SIZE
        for slot in range(_vocabulary.CRATE_SLOTS):
            raw = bytes(slots[slot * size:(slot + 1) * size]).split(b"\0", 1)[0]
            if raw:
                crate = _listed_crate(raw, server)
                if crate is not None:
                    crates.append(crate)
        return crates
    finally:
        _close(handle)


def _listed_crate(raw: bytes, server: str | None) -> Crate | None:
    handle = _new_handle(raw)
    try:
        if _open(handle, server) != ErrorCode.OK:
            return None
        info = _CrateInfo()
        if _lib.QBX_GetCrateInfo(ctypes.byref(handle), ctypes.byref(info)) != ErrorCode.OK:
            return None
        return Crate(raw.decode("cp1251", errors="replace"), info.crate_type, model_name(info.crate_type))
    finally:
        _close(handle)


class CrateConnection:
    """One open connection to one crate, made by open_crate: the three mark commands, each sent on it
    at once. A context manager; close() (or leaving the with block, however it is left) closes it, and
    so does the garbage collector for one left open. A command on a closed connection raises Error
    (ErrorCode.HANDLE_NOT_OPEN)."""

    def __init__(self, serial: str, server: str | None = None) -> None:
        """Opens the crate: use open_crate, which says the rest."""
        server = _checked_server(server, _vocabulary.CRATE_OPEN_FAILED)
        raw = _serial_bytes(serial)
        self._serial = serial
        self._handle = _new_handle(raw)
        # Closes the handle once, whichever comes first: close(), the with block's end, or the
        # collector.
        self._closer = weakref.finalize(self, _close, self._handle)
        result = _open(self._handle, server)
        if result != ErrorCode.OK:
            self._closer()
            raise _failure(_vocabulary.CRATE_OPEN_FAILED, result)

    @property
    def serial(self) -> str:
        """The serial of the crate, as given to open_crate."""
        return self._serial

    @property
    def closed(self) -> bool:
        """Whether close() has closed the connection."""
        return not self._closer.alive

    def close(self) -> None:
        """Closes the connection; safe to repeat."""
        self._closer()

    def __enter__(self) -> CrateConnection:
        return self

    def __exit__(self, *exception: object) -> None:
        # None, so an exception that left the block goes on; saying False would need typing's
        # Literal, an import every program of the package would pay for.
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<qbxapi.CrateConnection {self._serial!r} {state}>"

    def _send(self, command: Command, mode: object = None) -> None:
        sender = _SENDERS[command]
        if not command.takes_mode:
            result = sender(ctypes.byref(self._handle))
        else:
            code = _mode_code(mode)
            if code is None:
                # Text that names no mode: nothing is sent rather than a guessed source.
                raise _failure(command.report_prefix, ErrorCode.INVALID_MARK_MODE, command)
            result = sender(ctypes.byref(self._handle), code)
        if result != ErrorCode.OK:
            raise _failure(command.report_prefix, result, command)

    def start_second_marks(self, mode: Mode | str = _vocabulary.DEFAULT_MODE) -> None:
        """Starts the crate's second marks from mode: a Mode, its short name ("fall2") or its entry
        text ("Спад DIGIN2"); the internal source by default. Raises Error when the crate refuses or
        cannot be reached, or mode names no mode (then nothing is sent)."""
        self._send(Command.START_SECOND_MARKS, mode)

    def stop_second_marks(self) -> None:
        """Stops the crate's second marks. Raises Error when the crate refuses or cannot be reached."""
        self._send(Command.STOP_SECOND_MARKS)

    def make_start_mark(self, mode: Mode | str = _vocabulary.DEFAULT_MODE) -> None:
        """Generates one START mark from mode, as start_second_marks takes it; the internal source by
        default. Raises Error when the crate refuses or cannot be reached, or mode names no mode."""
        self._send(Command.MAKE_START_MARK, mode)


# A mode by its short name or its entry text, as qbxnb-marks-cli takes it.
_MODE_CODES = {text: int(mode) for mode in Mode for text in (mode.short_name, mode.entry)}


def _mode_code(mode: object) -> int | None:
    if isinstance(mode, Mode):
        return int(mode)
    if isinstance(mode, str):
        return _MODE_CODES.get(mode)
    return None


def open_crate(serial: str, server: str | None = None) -> CrateConnection:
    """Opens the crate named serial (as list_crates gives it) and returns its CrateConnection, for a
    with block:

        with qbxapi.open_crate("NB2-0001", server="127.0.0.1:47811") as crate:
            crate.make_start_mark(qbxapi.Mode.RISE1)

    server is "HOST:PORT" for this connection; None takes the library's setting (QBXAPI_SERVER, or its
    default). The serial is never widened: an empty one, the server's own or one longer than a serial
    can be raises Error without reaching any crate. Raises Error when the crate cannot be opened.
    """
    return CrateConnection(serial, server)
