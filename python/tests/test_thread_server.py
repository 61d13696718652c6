"""A call's own server, given to the library for the calling thread only: threads with different
servers at once, a child forked while another thread is inside an open, and an environment that no
call ever changes."""

import ctypes
import json
import os
import signal
import threading
import time

import pytest

import qbxapi
from conftest import CrateServer

SERVER_VARIABLE = "QBXAPI_SERVER"
# Bounds for "never hangs", far beyond what any of these calls takes.
CHILD_BOUND = 10
THREAD_BOUND = 30


@pytest.fixture
def server_of(tmp_path):
    """server_of(crates): a crate server with the crates given as the crates file has them."""
    servers = []

    def start(crates):
        path = tmp_path / f"crates-{len(servers)}.json"
        path.write_text(json.dumps({"crates": crates}))
        servers.append(CrateServer(path))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()


def c_getenv(name):
    """The variable as the C library sees it, which is what the crate library reads."""
    libc = ctypes.CDLL(None)
    libc.getenv.argtypes = [ctypes.c_char_p]
    libc.getenv.restype = ctypes.c_char_p
    value = libc.getenv(name.encode())
    return value.decode() if value is not None else None


def run_threads(targets):
    threads = [threading.Thread(target=target) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(THREAD_BOUND)
    assert not any(thread.is_alive() for thread in threads), "a thread did not finish"


def test_two_threads_with_different_servers_at_once(server_of, unused_address, monkeypatch):
    monkeypatch.setenv(SERVER_VARIABLE, unused_address)  # a call that fell back on it would fail
    first = server_of([{"serial": "FIRST-1", "type": 31}, {"serial": "FIRST-2", "type": 10}])
    second = server_of([{"serial": "SECOND-1", "type": 41}])
    rounds = 50
    start = threading.Barrier(2)
    faults = {first: [], second: []}

    def work(server, crate, listed):
        start.wait()
        for round_ in range(rounds):
            try:
                got = [str(c) for c in qbxapi.list_crates(server=server.address)]
                if got != listed:
                    faults[server].append(f"round {round_}: listed {got}")
                with qbxapi.open_crate(crate, server=server.address) as connection:
                    connection.stop_second_marks()
            except qbxapi.Error as error:
                faults[server].append(f"round {round_}: {error.code!r} {error}")

    run_threads([lambda: work(first, "FIRST-2", ["QBX-NB-2: FIRST-1", "QBX-B-12: FIRST-2"]),
                 lambda: work(second, "SECOND-1", ["QBX-KNB-1: SECOND-1"])])
    assert faults == {first: [], second: []}
    for server, crate in ((first, "FIRST-2"), (second, "SECOND-1")):
        journal = server.journal(rounds)
        assert len(journal) == rounds
        assert all(f" crate={crate} command=stop-second-marks " in line for line in journal)
    assert os.environ[SERVER_VARIABLE] == unused_address


def test_after_a_call_with_its_own_server_the_thread_is_back_on_the_environments(server_of, monkeypatch):
    own = server_of([{"serial": "OWN-1", "type": 31}])
    environment = server_of([{"serial": "ENV-1", "type": 31}])
    monkeypatch.setenv(SERVER_VARIABLE, environment.address)
    assert [c.serial for c in qbxapi.list_crates(server=own.address)] == ["OWN-1"]
    assert [c.serial for c in qbxapi.list_crates()] == ["ENV-1"]
    with qbxapi.open_crate("OWN-1", server=own.address):
        pass
    with qbxapi.open_crate("ENV-1") as crate:
        crate.stop_second_marks()
    assert " crate=ENV-1 command=stop-second-marks " in environment.journal(1)[0]


def wait_for_child(pid, bound):
    """The child's exit status, or None after killing it when it has not ended within bound."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def test_a_child_forked_while_another_thread_opens_a_delayed_crate_lists_crates(server_of):
    slow = server_of([{"serial": "SLOW", "type": 31, "faults": {"reply_delay_ms": 1500}}])
    quick = server_of([{"serial": "QUICK-1", "type": 31}])
    inside = {}

    def open_slow():
        inside["from"] = time.monotonic()
        try:
            with qbxapi.open_crate("SLOW", server=slow.address):
                pass
        finally:
            inside["to"] = time.monotonic()

    opener = threading.Thread(target=open_slow)
    opener.start()
    time.sleep(0.3)  # well inside the open, whose reply comes 1.5 s after it was asked for
    forked_at = time.monotonic()
    pid = os.fork()
    if pid == 0:
        # The child: its own list, with a server of its own, and out at once without pytest's cleanup.
        try:
            listed = [c.serial for c in qbxapi.list_crates(server=quick.address)]
            os._exit(0 if listed == ["QUICK-1"] else 1)
        except BaseException:
            os._exit(2)
    status = wait_for_child(pid, CHILD_BOUND)
    opener.join(THREAD_BOUND)
    assert inside["from"] < forked_at < inside["to"], "the fork came while the other thread was in the open"
    assert status == 0, "the child hung and was killed" if status is None else f"the child exited {status}"


def test_the_environment_is_never_changed_also_during_a_call(server_of, monkeypatch):
    slow = server_of([{"serial": "SLOW", "type": 31, "faults": {"reply_delay_ms": 500}}])
    monkeypatch.setenv(SERVER_VARIABLE, "127.0.0.1:1")
    seen = set()
    done = threading.Event()

    def call():
        try:
            with qbxapi.open_crate("SLOW", server=slow.address) as crate:
                crate.stop_second_marks()
        finally:
            done.set()

    def watch():
        # Looks as often as it can while the call is in its open and its command, both delayed.
        while not done.is_set():
            seen.add((os.environ.get(SERVER_VARIABLE), c_getenv(SERVER_VARIABLE)))

    run_threads([call, watch])
    assert seen == {("127.0.0.1:1", "127.0.0.1:1")}
    assert " crate=SLOW command=stop-second-marks " in slow.journal(1)[0]
