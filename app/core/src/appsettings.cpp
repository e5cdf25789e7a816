#include "appsettings.h"

#include "settingsfile.h"

#include <QSettings>
#include <QtDebug>

#include <limits>

namespace tachyra {

const QStringList intervall_list = {"5",  "10", "15", "20", "25", "30",
                                    "35", "40", "45", "50", "55", "60"};

UploadSettings loadUploadSettings()
{
    QSettings settings;
    return {settings.value("upload/addr").toString(), settings.value("upload/user").toString(),
            settings.value("upload/pass").toString(),
            settings.value("upload/uploadOnStart").toBool()};
}

BackgroundSettings loadBackgroundSettings()
{
    QSettings settings;
    return {settings.value("bg/autoStart").toBool(), settings.value("bg/run").toBool(),
            settings.value("bg/interval").toInt()};
}

ExtDirSettings loadExtDirSettings()
{
    QSettings settings;
    return {settings.value("ext/autoUpload").toBool(), settings.value("ext/watchList").toString()};
}

int storedIntervalIndex()
{
    QSettings settings;
    const qsizetype index = intervall_list.indexOf(settings.value("bg/interval").toString());
    return index < 0 ? 0 : static_cast<int>(index);
}

int intervalFromText(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool saveUploadSettings(const UploadSettings& values)
{
    qCritical() << "Upload addr:" << values.addr;
    qCritical() << "Upload user:" << values.user;
    qCritical() << "Upload password: <redacted>";
    qCritical() << "Upload on start:" << values.uploadOnStart;
    QSettings settings;
    settings.setValue("upload/addr", values.addr);
    settings.setValue("upload/user", values.user);
    settings.setValue("upload/pass", values.pass);
    settings.setValue("upload/uploadOnStart", values.uploadOnStart);
    if (!syncSettingsPrivately(settings)) {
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
    QSettings settings;
    const bool previousRun = settings.value("bg/run", false).toBool();
    settings.setValue("bg/autoStart", values.autoStart);
    settings.setValue("bg/run", values.run);
    settings.setValue("bg/interval", values.interval);
    const bool written = syncSettingsPrivately(settings);
    if (runChanged) {
        *runChanged = written && values.run != previousRun;
    }
    return written;
}

bool saveExtDirSettings(const ExtDirSettings& values)
{
    qCritical() << "Auto upload from external directories:" << values.autoUpload;
    QSettings settings;
    settings.setValue("ext/autoUpload", values.autoUpload);
    qCritical() << "External data source settings saved";
    qCritical() << "Saving autoupload watch list:" << values.watchList;
    settings.setValue("ext/watchList", values.watchList);
    return syncSettingsPrivately(settings);
}

bool watchDirectoryContains(const QString& current, const QString& chosen)
{
    return current.contains(chosen, Qt::CaseSensitive);
}

int backgroundIntervalMinutes()
{
    constexpr int kFallbackMinutes = 5;
    constexpr int kLargestMinutes = std::numeric_limits<int>::max() / 60000;
    QSettings settings;
    const QVariant stored = settings.value("bg/interval");
    bool ok = false;
    const int minutes = stored.toInt(&ok);
    if (ok && minutes > 0 && minutes <= kLargestMinutes) {
        return minutes;
    }
    qWarning() << "Stored background interval" << stored.toString()
               << "is unusable, uploading every" << kFallbackMinutes << "minutes";
    return kFallbackMinutes;
}

} // namespace tachyra
