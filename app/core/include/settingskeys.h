#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace tachyra {

// One key of the settings store: its name in the INI file and the value a read gives while the
// key is absent. Read and write through appsettings.h, never by name.
struct SettingKey
{
    const char* name;
    QVariant absent;
};

// The complete set of keys. Each of them is named here and nowhere else.
namespace settingskeys {

// FTP(S) access: host, user and (plain-text) password.
inline const SettingKey kUploadAddr{"upload/addr", QString()};
inline const SettingKey kUploadUser{"upload/user", QString()};
inline const SettingKey kUploadPass{"upload/pass", QString()};
// Upload the archive (and the watched folder) when the program starts.
inline const SettingKey kUploadOnStart{"upload/uploadOnStart", false};
// Keep running in the tray after the window is closed and upload periodically.
inline const SettingKey kBgRun{"bg/run", false};
// Minutes between background uploads (stored as an integer).
inline const SettingKey kBgInterval{"bg/interval", 0};
// Whether the login item should exist.
inline const SettingKey kBgAutoStart{"bg/autoStart", false};
// SHA-256 digests (lower-case hex) of files the automatic uploader has sent, mapped to true.
inline const SettingKey kBgUploadedHashes{"bg/uploadedHashes", QVariantMap()};
// Watch the external folder and upload new DDD files automatically.
inline const SettingKey kExtAutoUpload{"ext/autoUpload", false};
// The external folder of DDD files: a string holding one directory path.
inline const SettingKey kExtWatchList{"ext/watchList", QString()};

} // namespace settingskeys

} // namespace tachyra
