// The program's window icon, built in.
#pragma once

#include <QIcon>

// The 48x48 icon; a null icon only if the embedded pixels were lost from the build.
QIcon WindowIcon();
