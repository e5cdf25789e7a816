#pragma once

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

#include "portableworkdir.h"

#include <memory>

// The FTP server the upload tests talk to and its fixed test accounts: vsftpd of
// scripts/services/ftp.sh on port 21, or, when the environment variable TACHY_FTP_SERVER is
// "pure-ftpd", the pure-ftpd of scripts/services/pureftpd.sh on port 2121 (ctest runs the tests
// that talk to a server once against each). The two differ where a company's server may:
// pure-ftpd greets with a multi-line 220, answers AUTH SSL with 500 before curl tries AUTH TLS,
// and words its replies otherwise.
namespace TestFtp {

enum class Kind
{
    Vsftpd,
    PureFtpd
};

inline constexpr const char* kHost = "127.0.0.1";
inline constexpr const char* kUser = "tachyftp";
inline constexpr const char* kSpecialUser = "tachyspecial";
inline constexpr const char* kNoYearDirUser = "tachynodir";
inline constexpr const char* kPassword = "tachy-Secret-1";
inline constexpr const char* kSpecialPassword = "p@ss: 50%w";

// The server chosen for this run; an unknown name in TACHY_FTP_SERVER stops the process.
Kind kind();
QString name();
int port();
// The address as a user types it into the settings: "127.0.0.1", or with the port when the
// server does not listen on 21.
QString address();
// The first and last port of the server's passive data connections (its service script).
QPair<int, int> passivePorts();
// The folder where the server's files, certificates and logs live.
QString base();
// The start of the reply with which the server refuses a wrong password.
QString loginRefusedReply();

// Starts the server unless it runs; returns false (with a warning) when that fails.
bool ensureRunning();
// Runs the server's service script with the arguments; true on exit code 0.
bool service(const QStringList& arguments);
// The user's login directory on the server's disk.
QString loginDir(const QString& user);
// The user's directory for this year, created when missing (the server never creates it).
QString yearDir(const QString& user);
// The certificate the server currently presents.
QByteArray servedCertificate();
// How many completed uploads of fileName the server has logged so far.
int uploadsLogged(const QString& fileName);

} // namespace TestFtp

// A working directory in portable mode with its own settings, archive, logs and per-application
// data location (where the pinned certificate lives). Restores everything on destruction.
class UploadSandbox final
{
public:
    UploadSandbox();
    ~UploadSandbox();
    UploadSandbox(const UploadSandbox&) = delete;
    UploadSandbox& operator=(const UploadSandbox&) = delete;

    bool isValid() const;
    QString path() const;
    // Stores server, user and password as the settings dialog would.
    void configure(const QString& user = TestFtp::kUser,
                   const QString& password = TestFtp::kPassword,
                   const QString& server = TestFtp::address());
    // A folder below the sandbox, created when missing.
    QString folder(const QString& name) const;

private:
    std::unique_ptr<PortableWorkDir> m_workDir;
    QByteArray m_previousDataHome;
};

// Test content that differs per seed: a DDD-like run of bytes of the given size.
QByteArray dddContent(int size, int seed);
// Writes content to dir/name and returns the absolute path.
QString writeFile(const QString& dir, const QString& name, const QByteArray& content);
QByteArray readFile(const QString& path);
// A name no other test run uses, ending in ".ddd".
QString uniqueDddName(const QString& stem);

// Twenty 26 KiB files "<stem>_<n>" written into archive and sent by one upload session with three
// workers to a login directory whose year directory yearDir does not exist yet (it is removed
// first, and again after the files that arrived in it were read).
struct MissingYearDirUpload
{
    bool ended = false;
    qsizetype failures = 0;
    QHash<QString, QByteArray> sent;
    QHash<QString, QByteArray> arrived; // what the year directory held afterwards
    QStringList loginBefore;            // the login directory's files before and after
    QStringList loginAfter;
};
MissingYearDirUpload uploadIntoMissingYearDir(const QString& archive, const QString& loginDir,
                                              const QString& yearDir, const QString& stem,
                                              int firstSeed, int timeoutMs);
// Writes count files "<stem>_000.ddd", ... of 26 KiB (dddContent with seeds firstSeed, ...) into
// dir and appends them to the process-wide upload queue; returns each name with its content.
QHash<QString, QByteArray> queueBatch(const QString& dir, const QString& stem, int count,
                                      int firstSeed);
