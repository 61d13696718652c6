"""The operator's keys, pressed with xdotool in the real window under Orca, and what Orca says after
each, against what it should say: round all seven focus stops of the ten controls, a mode chosen with
Down, the crates walked with Down to the one that rejects every command, a start command sent to it
with Enter, the error box closed with Enter, and the stops passed again, now with a line selected.

    orca_check.py ORCA_LOG_HELPER ORCA_LOG OFFSET

Run by orca_check.sh, which starts Orca and the window; OFFSET is where Orca's log stood before the
window started. Prints one row per step (what was pressed, what Orca said, and what it should have said
where that differs) and fails if any step differs."""

import os
import subprocess
import sys

# The steps: what the operator does (None: the window opens), and what Orca says then, utterance by
# utterance. Orca's own words are English here (the C locale); the window's texts are its own.
STEPS = [
    (None, ["qbxnb marks frame.", "Запуск секундных меток push button."]),
    ("Tab", ["Режим секундных меток editable combo box.", "Внутренняя."]),
    ("Down", ["Фронт DIGIN1"]),
    ("Tab", ["Останов секундных меток push button."]),
    ("Tab", ["Список крейтов.", "List with 5 items.", "Крейт не выбран."]),
    ("Down", ["QBX-B-12: B12-0001."]),
    ("Down", ["QBX-NB-2: NB2-0001."]),
    ("Down", ["QBX-KNB-1: KNB1-0001."]),
    ("Down", ["Неизвестный крейт: X11-0001."]),
    ("Down", ["QBX-NB-12: NB12-0001."]),
    ("Tab", ["Обновить список крейтов push button."]),
    ("Tab", ["Режим метки старт editable combo box.", "Внутренняя."]),
    ("Tab", ["Генерация метки СТАРТ push button."]),
    ("Tab", ["Запуск секундных меток push button."]),
    # NB12-0001 rejects every command: the error box, read whole, then the focus back on the button.
    ("Return", ["alert qbxnb marks.", "Не удалось запустить синхрометки: Крейт отклонил команду.",
                "OK push button."]),
    ("Return", ["qbxnb marks frame.", "Запуск секундных меток push button."]),
    ("Tab", ["Режим секундных меток editable combo box.", "Фронт DIGIN1."]),
    ("Tab", ["Останов секундных меток push button."]),
    ("Tab", ["Список крейтов.", "List with 5 items.", "QBX-NB-12: NB12-0001."]),
]

# How long Orca has to say all it should after a key (the window opening takes longest), and how long
# it must then keep silent, lest it say more.
WITHIN_S = {None: 30}
WITHIN_DEFAULT_S = 8
SILENCE_S = 1.0


def load_helper(path):
    # From the source tree, which is left without compiled files.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    import orca_log  # pylint: disable=import-outside-toplevel
    return orca_log


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    orca_log = load_helper(argv[1])
    speech = orca_log.Speech(argv[2], int(argv[3]))

    passed = 0
    for number, (key, expected) in enumerate(STEPS):
        if key is not None:
            subprocess.run(["xdotool", "key", key], check=True, timeout=10)
        heard = speech.listen(lambda said: said == expected, WITHIN_S.get(key, WITHIN_DEFAULT_S), SILENCE_S)
        ok = heard == expected
        passed += ok
        print(f"{number:2} {key or '(window opens)':15} {'ok  ' if ok else 'DIFF'} {' | '.join(heard) or '(nothing)'}")
        if not ok:
            print(f"{'':20} want {' | '.join(expected)}")
        if not heard and key is None:
            # The steps left would only say the same.
            print("Orca read nothing of the window", file=sys.stderr)
            break
    print(f"{passed} passed, {len(STEPS) - passed} failed")
    return 0 if passed == len(STEPS) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
