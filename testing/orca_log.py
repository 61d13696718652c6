"""What Orca says, read from its debug log (orca --debug-file LOG) while it runs, with or without a
speech engine: Orca writes each utterance to the log as it hands it to speech.

    orca_log.py prepare DIR         readies DIR as Orca's settings folder (orca -u DIR) for a reading
    orca_log.py ready LOG SECONDS   exits 0 once Orca has started up and listens, 1 if not in SECONDS

As a module: Speech(LOG, offset) gives the utterances written after byte `offset`, in order.

The log is Orca's debugging output, not an interface: all that is known of its lines is here."""

import os
import re
import sys
import time

# Orca 43 writes an utterance as "HH:MM:SS.ffffff - SPEECH OUTPUT: 'text'", then " voice=NAME" for a
# voice other than the default, then the voice's settings as {...} or [{...}] (after a space for an
# echoed key). A line break in the text goes on in a line indented by 18 spaces.
_ENTRY = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: '((?:.*)(?:\n {18}.*)*)$", re.MULTILINE)
_VOICE = re.compile(r"'(?: voice=\S+)? ?(?:\{.*\}|\[\{.*\}\])?$", re.DOTALL)
_CONTINUATION = re.compile(r"\n {18}")
# Written once Orca has set itself up and registered for the desktop's events.
_READY = "ORCA: Startup complete notification made"

# Orca's own hook, loaded from its settings folder at start. The log is a file Orca fills through a
# buffer, so a reader would see an utterance only once some kilobytes more have followed; written
# line by line it sees each one at once. Keys are not echoed: what is read is what the window says.
_CUSTOMIZATIONS = """\
import orca.debug
import orca.settings

if orca.debug.debugFile:
    orca.debug.debugFile.reconfigure(line_buffering=True)
orca.settings.enableKeyEcho = False
"""


def prepare(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "orca-customizations.py"), "w", encoding="utf-8") as f:
        f.write(_CUSTOMIZATIONS)


def _read(path, offset=0):
    try:
        with open(path, "rb") as log:
            log.seek(offset)
            return log.read().decode("utf-8", errors="replace")
    except FileNotFoundError:
        return ""


def is_ready(path):
    return _READY in _read(path)


def size(path):
    """Where the log ends now: Speech(path, size(path)) reads what comes after."""
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


def utterances(text):
    """The utterances in a piece of the log, in order. A last line not ended yet is left out."""
    if not text.endswith("\n"):
        text = text[:text.rfind("\n") + 1]
    said = []
    for entry in _ENTRY.finditer(text):
        body = entry.group(1)
        voice = _VOICE.search(body)
        said.append(_CONTINUATION.sub("\n", body[:voice.start()] if voice else body.rstrip("'")))
    return said


class Speech:
    """The utterances of one log written after `offset`, read as they come."""

    def __init__(self, path, offset=0):
        self.path = path
        self.offset = offset
        self._seen = 0  # utterances already handed out by new()

    def new(self):
        """The utterances since the last call."""
        said = utterances(_read(self.path, self.offset))
        fresh, self._seen = said[self._seen:], len(said)
        return fresh

    def listen(self, done, within, quiet_for):
        """What Orca says next: once done(said) holds of what it has said, all it says until it has
        been silent for `quiet_for` seconds. Short of that, what it has said when it has been silent
        for three times as long, or when `within` seconds have passed."""
        start = last = time.monotonic()
        said = []
        while True:
            now = time.monotonic()
            more = self.new()
            if more:
                said += more
                last = now
            silent = now - last
            if done(said):
                if silent >= quiet_for:
                    return said
            elif (said and silent >= 3 * quiet_for) or now - start >= within:
                return said
            time.sleep(0.05)


def _main(argv):
    if len(argv) == 3 and argv[1] == "prepare":
        prepare(argv[2])
        return 0
    if len(argv) == 4 and argv[1] == "ready":
        path, deadline = argv[2], time.monotonic() + float(argv[3])
        while not is_ready(path):
            if time.monotonic() > deadline:
                return 1
            time.sleep(0.1)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv))
