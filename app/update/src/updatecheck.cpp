#include "updatecheck.h"

#include "httpfetch.h"

#include <QDebug>

#include <exception>

namespace tachyra {

std::optional<Update> newerUpdateIn(const net::HttpFetch& reply)
{
    qCritical() << "Checking for updates";
    if (!reply.succeeded()) {
        qCritical().noquote() << "Failed to check for update: " + reply.errorString();
        return std::nullopt;
    }
    try {
        Update update(reply.body());
        if (update.isUpdateNewer())
            return update;
    } catch (const std::exception& error) {
        qCritical().noquote() << QString("Failed to check for update: ") + error.what();
    }
    return std::nullopt;
}

} // namespace tachyra
