// evaluation-serve --archive DIR --file NAME [--root KEYFILE]: the program's evaluation server
// for one file of an archive folder, for the browser test and the page benchmark. Prints the
// start page's URL (with a fresh token) as its first line instead of opening a browser, then
// serves until it is terminated.

#include "evaluationwebserver.h"
#include "urlopener.h"

#include <dddhttp/quitonsignals.h>

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int usage(const char* message)
{
    std::fprintf(stderr,
                 "evaluation-serve: %s\nusage: evaluation-serve --archive DIR --file NAME "
                 "[--root KEYFILE]...\n",
                 message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    tachyra::EvaluationServerOptions options;
    QString file;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i + 1 >= arguments.size())
            return usage("every option needs a value");
        const QString& value = arguments[i + 1];
        if (arguments[i] == "--archive") {
            options.archiveDir = value;
        } else if (arguments[i] == "--file") {
            file = value;
        } else if (arguments[i] == "--root") {
            QFile root(value);
            if (!root.open(QIODevice::ReadOnly) || root.size() != 144)
                return usage("a root key file has 144 bytes");
            const QByteArray bytes = root.readAll();
            options.extraRoots.emplace_back(bytes.begin(), bytes.end());
        } else {
            return usage("unknown option");
        }
        ++i;
    }
    if (options.archiveDir.isEmpty() || file.isEmpty())
        return usage("--archive and --file are required");

    tachyra::EvaluationWebserver server(options);
    if (server.serverPort() == 0)
        return 1;
    const tachyra::ScopedUrlOpener printer([](const QUrl& url) {
        std::printf("%s\n", url.toString(QUrl::FullyEncoded).toUtf8().constData());
        std::fflush(stdout);
        return true;
    });
    server.openDDDInBrowser(file);

    dddhttp::quitOnTerminationSignals(app);
    return app.exec();
}
