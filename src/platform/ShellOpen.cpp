/*
 * Checks that an address is an http, https or mailto URL, then gives it fully encoded to the
 * desktop's opener as a detached process: explorer.exe on Windows, or xdg-open found on PATH
 * elsewhere. Each failure throws Error naming the address.
 */
#include "platform/ShellOpen.h"

#include "platform/Errors.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace mrby {

void OpenWebAddress(const QString& address) {
    // Trimmed and parsed strictly; a parse failure shows up as !isValid() below.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !(scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                            scheme == QLatin1String("mailto")))
        throw Error(QStringLiteral("\"%1\" is not a web address.").arg(address));
#ifdef Q_OS_WIN
    const QString opener = QStringLiteral("explorer.exe");
#else
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        throw Error(
            QStringLiteral("No program was found to open \"%1\" (xdg-open is missing).").arg(address));
#endif
    if (!QProcess::startDetached(opener, {url.toString(QUrl::FullyEncoded)}))
        throw Error(QStringLiteral("Cannot open \"%1\".").arg(address));
}

} // namespace mrby
