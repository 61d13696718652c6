// The accessible name of a control that a label stands for, as screen readers read it on Windows.
// Windows' own accessibility names a list or combo box by the label right before it among its siblings,
// which the form keeps so; but not every system has that rule (Wine's names a control by its window
// text, so a mode box is read as its entry), and the name is the label's caption less its colon
// (label_names.h) either way. So the control answers for its own client object: the system's standard
// one, with the name taken from the label whenever it is asked for.
#pragma once

#include <windows.h>

namespace qbx::win32 {

// From now until the control is destroyed; the label must outlive it (a sibling made before it does).
// The system's accessibility (oleacc, and COM on this thread) is loaded when a screen reader first asks.
void NameByLabel(HWND control, HWND label);

// Leaves COM on this thread if answering a screen reader started it: once the windows are gone.
void EndAccessibility();

}  // namespace qbx::win32
