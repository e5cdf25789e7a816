#pragma once

#include <QString>
#include <QStringList>

namespace tachyra {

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

// The index in intervall_list of the stored "bg/interval" read as text, or 0 (the first choice)
// when it matches none.
int storedIntervalIndex();

// An interval choice as minutes: 0 when the text is not a 32-bit decimal number.
int intervalFromText(const QString& text);

// Each save logs what it writes (the password as "<redacted>") and leaves the settings file
// readable by its owner only. Returns false when the settings file could not be written.
bool saveUploadSettings(const UploadSettings& values);
// runChanged tells whether "bg/run" now differs from before, which needs a restart; it stays
// false when nothing could be written.
bool saveBackgroundSettings(const BackgroundSettings& values, bool* runChanged = nullptr);
bool saveExtDirSettings(const ExtDirSettings& values);

// A picked folder is refused when its path occurs anywhere in the current one (so a parent of
// the current folder is refused, a sub-folder accepted).
bool watchDirectoryContains(const QString& current, const QString& chosen);

// Minutes between background uploads: "bg/interval", or 5 (logged) when the stored value is
// missing, not a number, not positive or too large for a timer.
int backgroundIntervalMinutes();

} // namespace tachyra
