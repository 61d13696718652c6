"""What the package's tests stand on: a real qbx-crate-server on a free loopback port, with its journal.

CTest names the server, the build's server_contract.sh (the ready line's and the journal's words) and
the demo crates file in the environment (python/tests/CMakeLists.txt).
"""

import json
import os
import queue
import re
import socket
import subprocess
import threading

import pytest


def _contract():
    words = {}
    with open(os.environ["QBX_SERVER_CONTRACT"], encoding="utf-8") as file:
        for line in file:
            match = re.fullmatch(r"(QBX_[A-Z0-9_]+)='(.*)'", line.rstrip("\n"))
            if match:
                words[match[1]] = match[2]
    return words


CONTRACT = _contract()


class CrateServer:
    """qbx-crate-server on 127.0.0.1, a free port, serving a crates file; its journal lines collected
    as they come. Every wait is bounded; stop() ends it by its own pid."""

    def __init__(self, crates_file):
        # A sanitizer's runtime preloaded for the library under test (python/tests/CMakeLists.txt) is
        # not the server's: a sanitized server carries its own.
        environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
        self.process = subprocess.Popen(
            [os.environ["QBX_CRATE_SERVER"], "--listen", "127.0.0.1:0", "--crates", str(crates_file)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, encoding="utf-8", env=environment)
        self._lines = queue.Queue()
        self._journal = []
        self._changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            ready = self._lines.get(timeout=10)
        except queue.Empty:
            self.stop()
            raise RuntimeError("the crate server printed no ready line within 10 s") from None
        prefix = CONTRACT["QBX_READY_PREFIX"]
        if not ready or not ready.startswith(prefix):
            self.stop()
            raise RuntimeError(f"not the crate server's ready line: {ready!r}")
        self.address = ready[len(prefix):].rstrip("\n")

    def _read(self):
        first = True
        for line in self.process.stdout:
            if first:
                self._lines.put(line)
                first = False
            elif line.startswith(CONTRACT["QBX_JOURNAL_PREFIX"]):
                with self._changed:
                    self._journal.append(line.rstrip("\n"))
                    self._changed.notify_all()
        if first:
            self._lines.put(None)

    def journal(self, count=0, timeout=5):
        """The journal lines so far, after waiting (bounded) until there are at least count."""
        with self._changed:
            self._changed.wait_for(lambda: len(self._journal) >= count, timeout=timeout)
            return list(self._journal)

    def stop(self):
        """Ends the server (SIGTERM, then SIGKILL after 10 s) and reaps it."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)


@pytest.fixture
def demo_server():
    """The crate server with the demo crates, for one test."""
    server = CrateServer(os.environ["QBX_DEMO_CRATES"])
    yield server
    server.stop()


@pytest.fixture
def crates_server(tmp_path):
    """A crate server with the crates given as (serial, type) pairs: crates_server([...])."""
    servers = []

    def start(crates):
        path = tmp_path / "crates.json"
        path.write_text(json.dumps({"crates": [{"serial": s, "type": t} for s, t in crates]}))
        servers.append(CrateServer(path))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def unused_address():
    """A loopback address where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"127.0.0.1:{port}"
