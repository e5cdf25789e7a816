#pragma once

#include "carddownload.h"
#include "journalrecords.h"
#include "verification.h"

namespace tachyra {

// The journal's row for a download just written to the archive, with the verdict of its check.
DownloadRecord journalRowFor(const StoredDownload& stored, const Verification& verification);

} // namespace tachyra
