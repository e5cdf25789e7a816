#pragma once

#include "journal.h"
#include "reminder.h"
#include "verification.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace tachyra {

class TrayIcon;

// Beside the settings file: the download journal and the folder of extra trusted roots.
QString journalPath();
QString extraRootsFolder();

// What the main window keeps for the checks after a read, the journal and the reminder.
struct ComplianceParts
{
    ComplianceParts();

    Journal journal;
    OverdueReminder reminder;
    // The verdict of the read in progress, for the saved-data box.
    std::optional<Verification> lastVerification;
    QPointer<TrayIcon> tray;
};

} // namespace tachyra
