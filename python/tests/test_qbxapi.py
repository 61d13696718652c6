"""The qbxapi package against the build tree's crate library and a real crate server: what a lab
script sees, and what reaches the server's journal."""

import importlib.metadata
import os
import pydoc

import pytest

import qbxapi

SERVER_VARIABLE = "QBXAPI_SERVER"

# The demo crates as the window lists them: NB2-0002 does not answer its info query and is left out.
DEMO_LIST = [
    ("B12-0001", 10, "QBX-B-12"),
    ("NB2-0001", 31, "QBX-NB-2"),
    ("KNB1-0001", 41, "QBX-KNB-1"),
    ("X11-0001", 11, "Неизвестный крейт"),
    ("NB12-0001", 30, "QBX-NB-12"),
]
DEMO_LINES = [
    "QBX-B-12: B12-0001",
    "QBX-NB-2: NB2-0001",
    "QBX-KNB-1: KNB1-0001",
    "Неизвестный крейт: X11-0001",
    "QBX-NB-12: NB12-0001",
]

UNREACHABLE = "Нет связи с сервером крейтов"
REJECTED = "Крейт отклонил команду"
NOT_FOUND = "Крейт с таким серийным номером не найден"
NOT_SELECTED = "Крейт не выбран: выберите крейт в списке"
INVALID_MODE = "Недопустимый режим метки"
NOT_OPEN = "Соединение не открыто"
BAD_SETTING = "Неверная настройка адреса сервера крейтов (QBXAPI_SERVER)"
SERVER_FAILED = "Не удалось установить связь с сервером: "
CRATE_FAILED = "Не удалось установить связь с крейтом: "
PREFIXES = {
    "start_second_marks": "Не удалось запустить синхрометки: ",
    "stop_second_marks": "Не удалось остановить синхрометки: ",
    "make_start_mark": "Не удалось сгенерировать метку СТАРТ: ",
}


def assert_error(error, code, text, prefix):
    assert (error.code, error.text, str(error)) == (code, text, prefix + text)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_the_package_is_installed_with_its_metadata_and_its_names_in_help():
    # The tests run against an install (installed.py), never the project folder itself.
    assert os.path.basename(os.path.dirname(os.path.dirname(qbxapi.__file__))) in ("site-packages", "dist-packages")
    assert importlib.metadata.version("qbxapi") == qbxapi.__version__
    assert importlib.metadata.files("qbxapi") is not None
    shown = pydoc.render_doc(qbxapi, renderer=pydoc.plaintext)
    # The vocabulary's classes are there to read, with their members; no private alias is.
    for name in qbxapi.__all__ + ["FALL2 = <Mode.FALL2: 4>", "short_name", "COMMAND_REJECTED = <ErrorCode"]:
        assert name in shown
    assert "SUBMODULES" not in shown
    assert "\n    _v\n" not in shown


def test_list_shows_the_answering_demo_crates_as_the_window_does(demo_server):
    crates = qbxapi.list_crates(server=demo_server.address)
    assert [(c.serial, c.type, c.model) for c in crates] == DEMO_LIST
    assert [str(c) for c in crates] == DEMO_LINES
    assert demo_server.journal() == [], "listing sent a mark command"


def test_without_a_server_the_call_takes_the_librarys_setting(demo_server, monkeypatch):
    monkeypatch.setenv(SERVER_VARIABLE, demo_server.address)
    assert [c.serial for c in qbxapi.list_crates()] == [serial for serial, _, _ in DEMO_LIST]
    with qbxapi.open_crate("NB2-0001") as crate:
        crate.stop_second_marks()
    assert "crate=NB2-0001 command=stop-second-marks" in demo_server.journal(1)[0]


# A call's own server outranks the environment's for that call only, and the environment is as it was
# afterwards, also when the call failed.
@pytest.mark.parametrize("before", [None, "", "127.0.0.1:1"], ids=["unset", "empty", "set"])
@pytest.mark.parametrize("reachable", [True, False], ids=["reachable", "unreachable"])
def test_a_server_per_call_leaves_the_environment_as_it_was(demo_server, unused_address, monkeypatch,
                                                            before, reachable):
    if before is None:
        monkeypatch.delenv(SERVER_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(SERVER_VARIABLE, before)
    server = demo_server.address if reachable else unused_address
    try:
        listed = qbxapi.list_crates(server=server)
        assert reachable and [str(c) for c in listed] == DEMO_LINES
        with qbxapi.open_crate("KNB1-0001", server=server) as crate:
            crate.make_start_mark()
    except qbxapi.Error as error:
        assert not reachable and error.code == qbxapi.ErrorCode.SERVER_UNREACHABLE
    assert os.environ.get(SERVER_VARIABLE) == before
    assert len(demo_server.journal(1 if reachable else 0, timeout=1 if reachable else 0.2)) == int(reachable)


# Each command with each mode, the modes by short name, by member and by the mode box's entry.
@pytest.mark.parametrize("method, mode, journaled", [
    ("start_second_marks", None, "crate=KNB1-0001 command=start-second-marks mode=5 (internal)"),
    ("start_second_marks", "internal", "crate=KNB1-0001 command=start-second-marks mode=5 (internal)"),
    ("start_second_marks", "rise1", "crate=KNB1-0001 command=start-second-marks mode=1 (rising edge DIGIN1)"),
    ("start_second_marks", "fall1", "crate=KNB1-0001 command=start-second-marks mode=2 (falling edge DIGIN1)"),
    ("start_second_marks", "rise2", "crate=KNB1-0001 command=start-second-marks mode=3 (rising edge DIGIN2)"),
    ("start_second_marks", qbxapi.Mode.FALL2,
     "crate=KNB1-0001 command=start-second-marks mode=4 (falling edge DIGIN2)"),
    ("stop_second_marks", None, "crate=KNB1-0001 command=stop-second-marks mode=- (-)"),
    ("make_start_mark", None, "crate=KNB1-0001 command=make-start-mark mode=5 (internal)"),
    ("make_start_mark", qbxapi.Mode.INTERNAL, "crate=KNB1-0001 command=make-start-mark mode=5 (internal)"),
    ("make_start_mark", qbxapi.Mode.RISE1, "crate=KNB1-0001 command=make-start-mark mode=1 (rising edge DIGIN1)"),
    ("make_start_mark", "Спад DIGIN1", "crate=KNB1-0001 command=make-start-mark mode=2 (falling edge DIGIN1)"),
    ("make_start_mark", qbxapi.Mode.RISE2, "crate=KNB1-0001 command=make-start-mark mode=3 (rising edge DIGIN2)"),
    ("make_start_mark", "fall2", "crate=KNB1-0001 command=make-start-mark mode=4 (falling edge DIGIN2)"),
])
def test_each_command_with_each_mode_puts_its_journal_line(demo_server, method, mode, journaled):
    with qbxapi.open_crate("KNB1-0001", server=demo_server.address) as crate:
        send = getattr(crate, method)
        send() if mode is None else send(mode)
    journal = demo_server.journal(1)
    assert len(journal) == 1
    assert f" {journaled} result=0" in journal[0], journal[0]


def test_commands_on_one_connection_reach_the_crate_in_order(demo_server):
    with qbxapi.open_crate("B12-0001", server=demo_server.address) as crate:
        crate.start_second_marks("rise2")
        crate.make_start_mark("rise2")
        crate.stop_second_marks()
    journal = demo_server.journal(3)
    assert [line.split(" ", 2)[2] for line in journal] == [
        "crate=B12-0001 command=start-second-marks mode=3 (rising edge DIGIN2) result=0",
        "crate=B12-0001 command=make-start-mark mode=3 (rising edge DIGIN2) result=0",
        "crate=B12-0001 command=stop-second-marks mode=- (-) result=0",
    ]


@pytest.mark.parametrize("method, word", [
    ("start_second_marks", "start-second-marks"),
    ("stop_second_marks", "stop-second-marks"),
    ("make_start_mark", "make-start-mark"),
])
def test_a_rejecting_crate_raises_the_commands_report(demo_server, method, word):
    with pytest.raises(qbxapi.Error) as raised:
        with qbxapi.open_crate("NB12-0001", server=demo_server.address) as crate:
            getattr(crate, method)()
    assert_error(raised.value, qbxapi.ErrorCode.COMMAND_REJECTED, REJECTED, PREFIXES[method])
    assert raised.value.command.journal_name == word
    journal = demo_server.journal(1)
    assert len(journal) == 1
    assert f" crate=NB12-0001 command={word} " in journal[0] and journal[0].endswith(" result=-8"), journal[0]


def test_an_unknown_serial_raises_at_the_open_and_sends_nothing(demo_server):
    with pytest.raises(qbxapi.Error) as raised:
        qbxapi.open_crate("NB2-9999", server=demo_server.address)
    assert_error(raised.value, qbxapi.ErrorCode.CRATE_NOT_FOUND, NOT_FOUND, CRATE_FAILED)
    assert raised.value.command is None
    assert demo_server.journal(timeout=0.2) == []


@pytest.mark.parametrize("call, prefix", [
    (lambda server: qbxapi.list_crates(server=server), SERVER_FAILED),
    (lambda server: qbxapi.open_crate("NB2-0001", server=server), CRATE_FAILED),
], ids=["list", "open"])
@pytest.mark.parametrize("given", ["call", "environment"])
def test_an_unreachable_server_raises_with_the_librarys_text(unused_address, monkeypatch, call, prefix, given):
    if given == "environment":
        monkeypatch.setenv(SERVER_VARIABLE, unused_address)
    with pytest.raises(qbxapi.Error) as raised:
        call(unused_address if given == "call" else None)
    assert_error(raised.value, qbxapi.ErrorCode.SERVER_UNREACHABLE, UNREACHABLE, prefix)


# A server the library cannot take as its setting, including those it would read as no setting at all
# (and so as the environment's server) were they passed on.
@pytest.mark.parametrize("server", ["", "nonsense", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "a\0b:1", 47811])
def test_a_bad_server_raises_before_anything_is_reached(demo_server, monkeypatch, server):
    monkeypatch.setenv(SERVER_VARIABLE, demo_server.address)
    with pytest.raises(qbxapi.Error) as raised:
        qbxapi.list_crates(server=server)
    assert_error(raised.value, qbxapi.ErrorCode.BAD_SERVER_SETTING, BAD_SETTING, SERVER_FAILED)
    with pytest.raises(qbxapi.Error) as raised:
        qbxapi.open_crate("NB2-0001", server=server)
    assert_error(raised.value, qbxapi.ErrorCode.BAD_SERVER_SETTING, BAD_SETTING, CRATE_FAILED)
    assert os.environ[SERVER_VARIABLE] == demo_server.address


@pytest.mark.parametrize("method", ["start_second_marks", "make_start_mark"])
@pytest.mark.parametrize("mode", ["bogus", "", "FALL2", "internal ", 4, None, qbxapi.ErrorCode.OK])
def test_a_bad_mode_raises_and_sends_nothing(demo_server, method, mode):
    with qbxapi.open_crate("NB2-0001", server=demo_server.address) as crate:
        with pytest.raises(qbxapi.Error) as raised:
            getattr(crate, method)(mode)
        assert_error(raised.value, qbxapi.ErrorCode.INVALID_MARK_MODE, INVALID_MODE, PREFIXES[method])
        crate.stop_second_marks()  # the connection is still there, and nothing went before this
    journal = demo_server.journal(1)
    assert len(journal) == 1 and " command=stop-second-marks " in journal[0], journal


# Serials that would reach a crate not named: an empty one opens a server's only crate, and the library
# keeps the first 16 bytes of a longer one. Neither is sent, even where such a crate is there.
@pytest.mark.parametrize("serial, code, text", [
    ("", qbxapi.ErrorCode.CRATE_NOT_SELECTED, NOT_SELECTED),
    ("ABCDEFGHIJKLMNOPQ", qbxapi.ErrorCode.CRATE_NOT_FOUND, NOT_FOUND),
    ("#SERVER_CONTROL", qbxapi.ErrorCode.CRATE_NOT_FOUND, NOT_FOUND),
    ("ABC\0", qbxapi.ErrorCode.CRATE_NOT_FOUND, NOT_FOUND),
    ("ABC☃", qbxapi.ErrorCode.CRATE_NOT_FOUND, NOT_FOUND),
    (None, qbxapi.ErrorCode.CRATE_NOT_SELECTED, NOT_SELECTED),
], ids=["empty", "seventeen-characters", "the-servers-own", "nul", "not-windows-1251", "none"])
def test_a_serial_that_names_no_crate_reaches_none(crates_server, serial, code, text):
    server = crates_server([("ABCDEFGHIJKLMNOP", 31)])
    with pytest.raises(qbxapi.Error) as raised:
        with qbxapi.open_crate(serial, server=server.address) as crate:
            crate.start_second_marks()
    assert_error(raised.value, code, text, CRATE_FAILED)
    assert server.journal(timeout=0.2) == []


def test_a_serial_of_sixteen_characters_is_sent_whole(crates_server):
    server = crates_server([("ABCDEFGHIJKLMNOP", 31)])
    assert [str(c) for c in qbxapi.list_crates(server=server.address)] == ["QBX-NB-2: ABCDEFGHIJKLMNOP"]
    with qbxapi.open_crate("ABCDEFGHIJKLMNOP", server=server.address) as crate:
        crate.stop_second_marks()
    assert " crate=ABCDEFGHIJKLMNOP command=stop-second-marks " in server.journal(1)[0]


class Boom(Exception):
    pass


def leave_by_return(address):
    with qbxapi.open_crate("NB2-0001", server=address) as crate:
        crate.stop_second_marks()
    return crate


def leave_by_exception(address):
    try:
        with qbxapi.open_crate("NB2-0001", server=address) as crate:
            raise Boom()
    except Boom:
        return crate


def leave_by_refusal(address):
    try:
        with qbxapi.open_crate("NB12-0001", server=address) as crate:
            crate.make_start_mark()
    except qbxapi.Error:
        return crate


def leave_by_close_twice(address):
    crate = qbxapi.open_crate("NB2-0001", server=address)
    crate.close()
    crate.close()
    return crate


# However a connection is left, it is closed: a command after it is refused by the library.
@pytest.mark.parametrize("leave", [leave_by_return, leave_by_exception, leave_by_refusal, leave_by_close_twice])
def test_a_connection_is_closed_however_it_is_left(demo_server, leave):
    crate = leave(demo_server.address)
    assert crate.closed
    with pytest.raises(qbxapi.Error) as raised:
        crate.stop_second_marks()
    assert_error(raised.value, qbxapi.ErrorCode.HANDLE_NOT_OPEN, NOT_OPEN, PREFIXES["stop_second_marks"])


def fail_to_open(address):
    with pytest.raises(qbxapi.Error):
        qbxapi.open_crate("NB2-9999", server=address)


def list_with_a_crate_left_out(address):
    assert len(qbxapi.list_crates(server=address)) == len(DEMO_LIST)


def forget_an_open_crate(address):
    qbxapi.open_crate("NB2-0001", server=address).stop_second_marks()


# No path leaves a socket behind: a failed open, a crate left out of the list (it was opened, then
# did not answer), a refused command in a with block, and a connection no one closed.
@pytest.mark.parametrize("path", [fail_to_open, list_with_a_crate_left_out, leave_by_refusal, forget_an_open_crate])
def test_no_path_leaves_a_connection_open(demo_server, path):
    path(demo_server.address)  # the first call may open what stays for the process (the library's own)
    before = open_descriptors()
    for _ in range(5):
        path(demo_server.address)
    assert open_descriptors() == before
