// Everything the program does once its application object exists and before it builds the main window:
// its name and version, the desktop entry it belongs to, its window icon, and Qt's own texts in the
// desktop's language. The start-up benchmark calls this too, so that it measures the program's own
// start; a step added to the start belongs here.
#pragma once

void SetUpApplication();
