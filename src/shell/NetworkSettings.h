#pragma once

// The <iCloud> and <Network> sections of config.xml: where the iCloud service lives (so it can be
// pointed at a server on loopback) and how the CardDAV client reaches the network. A proxy password is
// never kept in the file.

#include <QString>

namespace mrby {

class Settings;
class TCDAddressbook;

struct ICloudSettings {
    QString ContactsRoot = QStringLiteral("https://contacts.icloud.com/");
    QString SetupHost = QStringLiteral("setup.icloud.com");
    QString WebOrigin = QStringLiteral("https://www.icloud.com");
    QString ServiceDomain = QStringLiteral("icloud.com");
};

struct NetworkSettings {
    QString CAFile;                             // empty: the system's trust store only
    QString ProxyType = QStringLiteral("none"); // none, http, socks4, socks5
    QString ProxyServer;
    int ProxyPort = 0;
    QString ProxyUsername;
    QString TrafficLog; // empty: none
};

// Missing entries read as the defaults above.
ICloudSettings ReadICloudSettings(Settings& settings);
NetworkSettings ReadNetworkSettings(Settings& settings);
void WriteICloudSettings(Settings& settings, const ICloudSettings& values);
void WriteNetworkSettings(Settings& settings, const NetworkSettings& values);

// Sets the client up with these values; the proxy password comes from the caller. Throws mrby::Error
// for a proxy type that is none of the four names.
void ApplyNetworkSettings(TCDAddressbook& client, const ICloudSettings& icloud,
                          const NetworkSettings& network, const QString& proxyPassword);

} // namespace mrby
