// Qt's own texts in the window (the mode boxes' context menu, the buttons of Qt's dialogs) in the
// language of the desktop, from the translations Qt is installed with.
#pragma once

class QCoreApplication;

// Loads Qt's catalogue for QLocale() from QLibraryInfo::TranslationsPath and installs it in app.
// Returns false when there is none for that language (then Qt's texts stay English).
bool InstallQtTranslations(QCoreApplication& app);
