#pragma once

#include <QByteArray>
#include <QString>

namespace tachyra {

// The DDD parsing service the evaluation page posts downloads to, as the build names it; empty
// when the evaluation server answers "/json" itself.
QString dddParserUrl();

// The service's API key (128 lower-case ASCII letters). It travels in the page's URL, so it is
// a credential of the service, not a secret of the machine.
QByteArray dddParserApiKey();

} // namespace tachyra
