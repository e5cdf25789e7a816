#pragma once

#include "settingskeys.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

namespace tachyra {

// Every read and write of the settings store goes through here, by the keys of settingskeys.h.
// Each call opens the store afresh, so nothing is cached.

// The stored value, or the key's absent value.
QVariant settingValue(const SettingKey& key);
// Whether the key is stored at all.
bool settingStored(const SettingKey& key);

using SettingValues = std::vector<std::pair<SettingKey, QVariant>>;
// Writes the values in the given order and keeps the file private (syncSettingsPrivately).
// Returns false, after logging, when the settings file could not be written.
bool writeSettings(const SettingValues& values);

// The settings file's path (it may not exist yet).
QString settingsFilePath();

// The external folder of DDD files, or an empty string when none is chosen.
QString watchedDirectory();

// The settings the settings dialog edits, read from and written to the settings store in one
// place, so the dialog itself stays a thin layer over widgets.

// The background upload intervals the dialog offers, in minutes.
extern const QStringList intervall_list;

struct UploadSettings
{
    QString addr;
    QString user;
    QString pass;
    bool uploadOnStart = false;
};

struct BackgroundSettings
{
    bool autoStart = false;
    bool run = false;
    int interval = 0;
};

struct ExtDirSettings
{
    bool autoUpload = false;
    QString watchList;
};

UploadSettings loadUploadSettings();
BackgroundSettings loadBackgroundSettings();
ExtDirSettings loadExtDirSettings();

// The index in intervall_list of the stored background interval read as text, or 0 (the first
// choice) when it matches none.
int storedIntervalIndex();

// An interval choice as minutes: 0 when the text is not a 32-bit decimal number.
int intervalFromText(const QString& text);

// Each save logs what it writes (the password as "<redacted>") and leaves the settings file
// readable by its owner only. Returns false when the settings file could not be written.
bool saveUploadSettings(const UploadSettings& values);
// runChanged tells whether background mode now differs from before, which needs a restart; it stays
// false when nothing could be written.
bool saveBackgroundSettings(const BackgroundSettings& values, bool* runChanged = nullptr);
bool saveExtDirSettings(const ExtDirSettings& values);

// A picked folder is refused when its path occurs anywhere in the current one (so a parent of
// the current folder is refused, a sub-folder accepted).
bool watchDirectoryContains(const QString& current, const QString& chosen);

// Minutes between background uploads as stored, or 5 (logged) when the stored value is
// missing, not a number, not positive or too large for a timer.
int backgroundIntervalMinutes();

} // namespace tachyra
