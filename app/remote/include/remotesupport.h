#pragma once

#include <QObject>
#include <QString>

namespace tachyra::remote {

class Downloader;

// What the menu entry "Fernwartung öffnen" does, without widgets: starts the support tool
// installed on this system, or the downloaded copy in a private folder below the cache
// location, downloading it first when there is none. The window wires the two ways a
// downloaded tool becomes ready (toolReady, the downloader's fileWritten) to its launch.
class RemoteSupport final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RemoteSupport)

public:
    explicit RemoteSupport(QObject* parent = nullptr);
    ~RemoteSupport() override;

    Downloader* downloader() const { return m_downloader; }

    // Starts an installed tool at once; otherwise emits toolReady for a copy already
    // downloaded, or starts its download. Failures arrive as failed().
    void open();
    // Starts the tool from the downloaded file; failed() when it does not start.
    void launch(const QString& downloadPath);

    // The folder the tool is downloaded to: "RemoteSupport" below the cache location, private
    // to the user (0700). Empty, with the reason logged, when it cannot be made safe.
    static QString toolFolder();

signals:
    void toolReady(QString downloadPath);
    // Why the tool did not start, in German, for the user.
    void failed(QString reason);

private:
    Downloader* m_downloader;
};

} // namespace tachyra::remote
