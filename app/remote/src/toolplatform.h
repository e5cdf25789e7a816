#pragma once

#include <QString>

#include <optional>

// How the support tool is found, prepared and started on this system. One implementation per
// system in src/platform/<os>/.
namespace tachyra::remote::platform {

struct Outcome
{
    bool started = false;
    QString reason; // why not, in German, for the user
};

// The name the download is stored under in the tool's private folder.
QString downloadFileName();

// Starts a copy of the tool installed on this system; nothing when there is none.
std::optional<Outcome> startInstalledTool();

// Whether the tool can start from downloadPath's folder without a download.
bool isPrepared(const QString& downloadPath);

// Starts the tool from the download (preparing it first when needed). What turns out not to
// work is removed, so that the next use downloads again.
Outcome startDownloadedTool(const QString& downloadPath);

} // namespace tachyra::remote::platform
