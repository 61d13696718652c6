"""The window as a screen reader meets it, read from outside the process through the accessibility
bus: what each control is called, what kind it is, what value it shows and which label it goes by,
as a screen reader announces them; then a mode changed from the keyboard and announced anew.

Run by screen_reader.sh, which starts the buses, the display, the crate server and the window."""

import sys
import time

import pyatspi

APPLICATION = "qbxnb-marks"
TITLE = "qbxnb marks"

# name, kind, the label it goes by (None: it names itself), the value shown (None: it has none).
# Names are unique: a screen reader tells two controls apart by their names alone.
CONTROLS = [
    ("Список крейтов", pyatspi.ROLE_LIST, None, None),
    ("Обновить список крейтов", pyatspi.ROLE_PUSH_BUTTON, None, None),
    ("Режим секундных меток", pyatspi.ROLE_COMBO_BOX, "Режим секундных меток", "Внутренняя"),
    ("Запуск секундных меток", pyatspi.ROLE_PUSH_BUTTON, None, None),
    ("Останов секундных меток", pyatspi.ROLE_PUSH_BUTTON, None, None),
    ("Режим метки старт", pyatspi.ROLE_COMBO_BOX, "Режим метки старт", "Внутренняя"),
    ("Генерация метки СТАРТ", pyatspi.ROLE_PUSH_BUTTON, None, None),
]

# The box that the keyboard changes, the other box, and the entry after the first one.
CHANGED_BOX, OTHER_BOX, NEXT_MODE = "Режим секундных меток", "Режим метки старт", "Фронт DIGIN1"

KEY_DOWN = 0xFF54  # the X key symbol of the Down arrow

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def wait_for(condition, seconds):
    """condition() until it gives something true, for at most `seconds`; its last result."""
    deadline = time.monotonic() + seconds
    result = condition()
    while not result and time.monotonic() < deadline:
        time.sleep(0.1)
        result = condition()
    return result


def role_name(role):
    return pyatspi.Atspi.role_get_name(role)


def labelled_by(obj):
    return [relation.getTarget(i).name
            for relation in obj.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for i in range(relation.getNTargets())]


def shown_value(obj):
    """The value a screen reader reads out: an editable box's text field, or an object's own text."""
    for candidate in [obj] + [child for child in obj if child is not None]:
        try:
            return candidate.queryText().getText(0, -1)
        except NotImplementedError:
            continue
    return None


def find_frame():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == APPLICATION and app.childCount > 0:
            frame = app[0]
            # The list is filled before the window is shown; wait until its controls are there.
            if frame is not None and frame.childCount >= len(CONTROLS):
                return frame
    return None


def main():
    frame = wait_for(find_frame, 30)
    if frame is None:
        print(f"FAIL: no window of {APPLICATION} on the accessibility bus within 30 s", file=sys.stderr)
        return 1
    check(frame.getRole() == pyatspi.ROLE_FRAME, f"the window is a {frame.getRoleName()}, not a frame")
    check(frame.name == TITLE, f"the window is called {frame.name!r}, not {TITLE!r}")

    controls = {}
    for child in frame:
        if child is None or child.getRole() == pyatspi.ROLE_LABEL:
            continue
        # What the bus gives, for the log of a failed run.
        print(f"{child.getRoleName()}: name {child.name!r}, labelled by {labelled_by(child)}, "
              f"value {shown_value(child)!r}")
        check(child.name not in controls, f"two controls are both called {child.name!r}")
        controls[child.name] = child
    for name, role, label, value in CONTROLS:
        control = controls.get(name)
        if not check(control is not None, f"no control called {name!r} (there are {sorted(controls)})"):
            continue
        check(control.getRole() == role, f"{name!r} is a {control.getRoleName()}, not a {role_name(role)}")
        if label is not None:
            check(labelled_by(control) == [label], f"{name!r} is labelled by {labelled_by(control)}, not {label!r}")
        check(shown_value(control) == value, f"{name!r} shows {shown_value(control)!r}, not {value!r}")

    box, other = controls.get(CHANGED_BOX), controls.get(OTHER_BOX)
    if box is not None and other is not None:
        change_mode(box, other)

    for what in failures:
        print(f"FAIL: {what}", file=sys.stderr)
    return 1 if failures else 0


def change_mode(box, other):
    """The next mode chosen with the Down key in the focused box, as an operator does."""
    if not check(box.queryComponent().grabFocus(), f"the focus cannot be moved to {box.name!r}"):
        return
    # With no window manager, X gives the keys to the window under the pointer.
    extents = box.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2,
                                        pyatspi.MOUSE_ABS)
    time.sleep(0.2)
    before = shown_value(box)
    pyatspi.Registry.generateKeyboardEvent(KEY_DOWN, None, pyatspi.KEY_SYM)
    if not check(wait_for(lambda: shown_value(box) != before, 5), f"{box.name!r} still shows {before!r} after Down"):
        return
    print(f"after Down: {box.name!r} shows {shown_value(box)!r}")
    check(shown_value(box) == NEXT_MODE, f"after Down {box.name!r} shows {shown_value(box)!r}, not {NEXT_MODE!r}")
    check(box.name == CHANGED_BOX, f"after Down the box is called {box.name!r}, not {CHANGED_BOX!r}")
    check(shown_value(other) == "Внутренняя", f"after Down {other.name!r} shows {shown_value(other)!r}")


if __name__ == "__main__":
    sys.exit(main())
