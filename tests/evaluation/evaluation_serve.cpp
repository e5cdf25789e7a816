// evaluation-serve --archive DIR --file NAME [--root ROOTFILE]...: the program's evaluation server
// for one file of an archive folder, for the browser test and the page benchmark. Prints the
// start page's URL (with a fresh token) as its first line instead of opening a browser, then
// serves until it is terminated.

#include "evaluationwebserver.h"
#include "trustedroots.h"
#include "urlopener.h"

#include <ddd/document.h>
#include <dddhttp/quitonsignals.h>

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <span>

namespace {

int usage(const char* message)
{
    std::fprintf(stderr,
                 "evaluation-serve: %s\nusage: evaluation-serve --archive DIR --file NAME "
                 "[--root ROOTFILE]...\n",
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
            // A first-generation root key or a second-generation root certificate; the decoder
            // would refuse anything else only when the first file arrives.
            QFile root(value);
            if (!root.open(QIODevice::ReadOnly) || root.size() > tachyra::kMaxRootFileSize)
                return usage("a root file cannot be read");
            const QByteArray bytes = root.readAll();
            const std::vector<unsigned char> key(bytes.begin(), bytes.end());
            if (const std::string problem = ddd::rootProblem(std::span(key)); !problem.empty())
                return usage(("not a root: " + problem).c_str());
            options.extraRoots.push_back(key);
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
