/*
 * Reads and writes the application's settings through a default QSettings, with each key given as
 * a SettingKey that holds its name and the value returned when it is absent. The load functions
 * gather keys into settings structs. The save functions log the values and write a group of keys
 * through writeSettings, which returns whatever syncSettingsPrivately reports.
 * backgroundIntervalMinutes checks the stored interval before it is used.
 */
#include "appsettings.h"

#include "settingsfile.h"

#include <QSettings>
#include <QtDebug>

#include <limits>

namespace tachyra {

using namespace settingskeys;

// The background interval choices, in minutes; a stored value is looked up here by its text.
const QStringList intervall_list = {"5",  "10", "15", "20", "25", "30",
                                    "35", "40", "45", "50", "55", "60"};

QVariant settingValue(const SettingKey& key)
{
    // key.absent is returned when the key is not stored.
    return QSettings().value(key.name, key.absent);
}

bool settingStored(const SettingKey& key)
{
    // This tells a stored value apart from the fallback that settingValue would return.
    return QSettings().contains(key.name);
}

bool writeSettings(const SettingValues& values)
{
    QSettings settings;
    for (const auto& [key, value] : values) {
        // All values are set before a single sync, so the write succeeds or fails as a whole.
        settings.setValue(key.name, value);
    }
    return syncSettingsPrivately(settings);
}

QString settingsFilePath()
{
    return QSettings().fileName();
}

QString watchedDirectory()
{
    return settingValue(kExtWatchList).toString();
}

UploadSettings loadUploadSettings()
{
    return {settingValue(kUploadAddr).toString(), settingValue(kUploadUser).toString(),
            settingValue(kUploadPass).toString(), settingValue(kUploadOnStart).toBool()};
}

BackgroundSettings loadBackgroundSettings()
{
    return {settingValue(kBgAutoStart).toBool(), settingValue(kBgRun).toBool(),
            settingValue(kBgInterval).toInt()};
}

ExtDirSettings loadExtDirSettings()
{
    return {settingValue(kExtAutoUpload).toBool(), watchedDirectory()};
}

int storedIntervalIndex()
{
    // Absent reads as 0, which is no choice: the first one is taken.
    const qsizetype index = intervall_list.indexOf(settingValue(kBgInterval).toString());
    // For example, a stored 15 gives index 2, and a stored 7 is not listed and gives 0.
    return index < 0 ? 0 : static_cast<int>(index);
}

int intervalFromText(const QString& text)
{
    bool ok = false;
    // Any text that is not a base-10 integer, such as "" or "abc", gives 0.
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool saveUploadSettings(const UploadSettings& values)
{
    qCritical() << "Upload addr:" << values.addr;
    qCritical() << "Upload user:" << values.user;
    qCritical() << "Upload password: <redacted>";
    qCritical() << "Upload on start:" << values.uploadOnStart;
    if (!writeSettings({{kUploadAddr, values.addr},
                        {kUploadUser, values.user},
                        {kUploadPass, values.pass},
                        {kUploadOnStart, values.uploadOnStart}})) {
        return false;
    }
    qCritical() << "Upload settings saved";
    return true;
}

bool saveBackgroundSettings(const BackgroundSettings& values, bool* runChanged)
{
    qCritical() << "Autostart:" << values.autoStart;
    qCritical() << "Run in background:" << values.run;
    qCritical() << "run in background every " << values.interval << "minutes.";
    // Read before writing, so that a change of the run flag can be detected.
    const bool previousRun = settingValue(kBgRun).toBool();
    const bool written = writeSettings(
        {{kBgAutoStart, values.autoStart}, {kBgRun, values.run}, {kBgInterval, values.interval}});
    // runChanged is optional; it is false whenever the write failed.
    if (runChanged) {
        *runChanged = written && values.run != previousRun;
    }
    return written;
}

bool saveExtDirSettings(const ExtDirSettings& values)
{
    qCritical() << "Auto upload from external directories:" << values.autoUpload;
    qCritical() << "External data source settings saved";
    qCritical() << "Saving autoupload watch list:" << values.watchList;
    return writeSettings({{kExtAutoUpload, values.autoUpload}, {kExtWatchList, values.watchList}});
}

bool watchDirectoryContains(const QString& current, const QString& chosen)
{
    // True when chosen occurs anywhere in current as text, e.g. "/a" inside "/a/b".
    return current.contains(chosen, Qt::CaseSensitive);
}

int backgroundIntervalMinutes()
{
    constexpr int kFallbackMinutes = 5;
    // This is the largest number of minutes whose milliseconds still fit in an int: 2147483647 /
    // 60000 = 35791.
    constexpr int kLargestMinutes = std::numeric_limits<int>::max() / 60000;
    const QVariant stored = settingValue(kBgInterval);
    bool ok = false;
    const int minutes = stored.toInt(&ok);
    // Text that is not a number, 0, a negative value or anything above 35791 falls back to 5
    // minutes.
    if (ok && minutes > 0 && minutes <= kLargestMinutes) {
        return minutes;
    }
    qWarning() << "Stored background interval" << stored.toString()
               << "is unusable, uploading every" << kFallbackMinutes << "minutes";
    return kFallbackMinutes;
}

} // namespace tachyra
