/*
 * Gives the network tools' mains a shared frame: libcurl is set up once around the body, thrown
 * errors become a message and an exit status, and the address book gets its passwords from
 * environment variables.
 */
#include "shell/ToolMain.h"

#include "carddav/client/CardDAV.h"
#include "platform/Errors.h"
#include "shell/NetworkSettings.h"

#include <curl/curl.h>

#include <cstdio>
#include <exception>

namespace mrby {

int RunNetworkTool(const char* usage, const std::function<void(const QString&)>& err,
                   const std::function<int()>& run) {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        err(QStringLiteral("the network library cannot be set up"));
        return 1;
    }
    // Every handler assigns it, so the cleanup below runs once whichever of the three ends the
    // body.
    int status;
    try {
        status = run();
    } catch (const UsageError& e) {
        // An empty message prints the usage text alone.
        if (!e.message.isEmpty()) err(e.message);
        std::fputs(usage, stderr);
        status = 2;
    } catch (const Error& e) {
        err(e.message());
        status = 1;
    } catch (const std::exception& e) {
        err(QString::fromLocal8Bit(e.what()));
        status = 1;
    }
    curl_global_cleanup();
    return status;
}

void ConnectWithEnvironmentPasswords(TCDAddressbook& book, const ICloudSettings& icloud,
                                     const NetworkSettings& network, const QString& user) {
    ApplyNetworkSettings(book, icloud, network, qEnvironmentVariable("MRBY_PROXY_PASSWORD"));
    book.SetUserName(user);
    book.SetPassword(qEnvironmentVariable("MRBY_PASSWORD"));
}

} // namespace mrby
