// ddd-parser-service: decodes driver-card download files posted to /json, over HTTPS.

#include "options.h"
#include "service.h"

#include <dddhttp/quitonsignals.h>

#include <QCoreApplication>
#include <QSslSocket>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qSetMessagePattern("%{time yyyy-MM-ddThh:mm:ss.zzz} %{type} %{message}");

    const ParsedOptions parsed = parseOptions(app.arguments().mid(1));
    if (!parsed.options) {
        std::fputs(parsed.message.toLocal8Bit().constData(), parsed.exitCode ? stderr : stdout);
        return parsed.exitCode;
    }
    if (!QSslSocket::supportsSsl()) {
        std::fputs("ddd-parser-service: no TLS backend available\n", stderr);
        return 1;
    }
    ParserService service(*parsed.options);
    const quint16 port = service.listen();
    if (port == 0)
        return 1;
    const QHostAddress& address = parsed.options->address;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? "[" + address.toString() + "]"
                             : address.toString();
    std::printf("https://%s:%u\n", host.toUtf8().constData(), unsigned{port});
    std::fflush(stdout);
    qInfo("Listening on %s port %u", qUtf8Printable(address.toString()), unsigned{port});
    dddhttp::quitOnTerminationSignals(app);
    return app.exec();
}
