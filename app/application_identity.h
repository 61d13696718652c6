// What the desktop knows the program by: its name and version, the desktop entry it belongs to and its
// window icon. Set once, after the application object and before the main window; the start-up
// benchmark sets it the same way, so that it measures the program's own start.
#pragma once

void SetApplicationIdentity();
