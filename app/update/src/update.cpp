#include "update.h"

#include "version.h"

#include <QDebug>
#include <QList>

#include <climits>
#include <stdexcept>

namespace tachyra {

namespace {

constexpr QByteArrayView kFirstLinePrefix = "Tachyra update manifest version ";

// Lines as a line reader returns them: a last line without a line feed counts, a line feed at
// the very end adds no empty line.
QList<QByteArray> manifestLines(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

struct MajorMinor
{
    int major = 0;
    int minor = 0;
};

MajorMinor readVersion(QByteArrayView text)
{
    const qsizetype dot = text.indexOf('.');
    if (dot < 0)
        return {atoiValue(text), atoiValue(text)};
    return {atoiValue(text.first(dot)), atoiValue(text.sliced(dot + 1))};
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int atoiValue(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

Update::Update(const QByteArray& manifest)
{
    qCritical().noquote() << "Update manifest:\n" + QString::fromUtf8(manifest);
    const QList<QByteArray> lines = manifestLines(manifest);
    if (lines.size() < 4) {
        throw std::runtime_error(
            "Failed to check for updates: Update manifest was not at least 4 lines long");
    }
    if (!lines[0].startsWith(kFirstLinePrefix)) {
        throw std::runtime_error(
            "Failed to check for updates: Update manifest had invalid format, first line: " +
            lines[0].toStdString());
    }
    version = lines[1];
    url = QUrl::fromEncoded(lines[2], QUrl::TolerantMode);
    sha256 = lines[3].toLower();
}

bool Update::isUpdateNewer() const
{
    if (version.isEmpty() || version == kTachyraVersion)
        return false;
    const MajorMinor offered = readVersion(version);
    const MajorMinor current = readVersion(kTachyraVersion);
    if (offered.major > current.major)
        return true;
    return offered.major == current.major && offered.minor > current.minor;
}

} // namespace tachyra
