// What a screen reader is told about the window beyond what Qt tells of its own accord: the window as
// a frame under its title, each mode box named by its label with the chosen mode as its value, and
// the mode boxes' text fields without the selections Qt makes and drops as the focus comes and goes.
#pragma once

namespace qbx::app {

// Puts the window's own accessible interfaces ahead of Qt's for the rest of the process. Installing
// again does nothing; it must come before a screen reader first asks for the window's controls, since
// Qt keeps the interface it made first for each control.
void InstallAccessibleControls();

}  // namespace qbx::app
