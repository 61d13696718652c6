"""A lab script as a type checker must accept it: the crate list, a connection as a context manager,
the modes by member and by name, and what a failure carries."""

import qbxapi
from qbxapi import Mode


def start_everywhere(server: str) -> list[str]:
    started: list[str] = []
    for crate in qbxapi.list_crates(server=server):
        with qbxapi.open_crate(crate.serial, server=server) as connection:
            connection.start_second_marks(Mode.FALL2)
            connection.make_start_mark("rise1")
            connection.stop_second_marks()
        started.append(f"{crate}: {Mode.FALL2.short_name} ({Mode.FALL2.entry}, code {int(Mode.FALL2)})")
    return started


def describe(error: qbxapi.Error) -> str:
    code: int = error.code
    verb = error.command.verb if error.command is not None else "-"
    rejected = code == qbxapi.ErrorCode.COMMAND_REJECTED
    return f"{verb} {code} {rejected} {error.text}: {error.report}"


def journal_words() -> dict[str, bool]:
    return {command.journal_name: command.takes_mode for command in qbxapi.Command}


VERSION: str = qbxapi.__version__
MODEL: str = qbxapi.model_name(31)
