#pragma once

#include <QString>

namespace tachyra {

// Where the program keeps its files. Portable mode (a ".portable" entry in the working
// directory) puts "config" and "data" beside the working directory; nothing is cached, so
// every call looks again.

bool isPortable();

// The configuration directory, created when missing; throws std::runtime_error on failure.
QString ensureConfigDirExists();
QString getConfDir();

// The base of archive and log directories: "data" beside the working directory in portable
// mode, the per-application data location otherwise. Not created here.
QString dataBaseDir();

// Must run before the first QSettings is created.
void configureQSettings();

// True when server address, user and password are all stored and non-empty.
bool uploadConfigExists();

} // namespace tachyra
