#include "shell/NetworkSettings.h"

#include "carddav/client/CardDAV.h"
#include "platform/Errors.h"
#include "shell/Settings.h"

namespace mrby {

namespace {
const QString kICloud = QStringLiteral("iCloud");
const QString kNetwork = QStringLiteral("Network");
} // namespace

ICloudSettings ReadICloudSettings(Settings& s) {
    ICloudSettings v;
    v.ContactsRoot = s.readString(kICloud, QStringLiteral("ContactsRoot"), v.ContactsRoot);
    v.SetupHost = s.readString(kICloud, QStringLiteral("SetupHost"), v.SetupHost);
    v.WebOrigin = s.readString(kICloud, QStringLiteral("WebOrigin"), v.WebOrigin);
    v.ServiceDomain = s.readString(kICloud, QStringLiteral("ServiceDomain"), v.ServiceDomain);
    return v;
}

NetworkSettings ReadNetworkSettings(Settings& s) {
    NetworkSettings v;
    v.CAFile = s.readString(kNetwork, QStringLiteral("CAFile"), v.CAFile);
    v.ProxyType = s.readString(kNetwork, QStringLiteral("ProxyType"), v.ProxyType);
    v.ProxyServer = s.readString(kNetwork, QStringLiteral("ProxyServer"), v.ProxyServer);
    v.ProxyPort = s.readInteger(kNetwork, QStringLiteral("ProxyPort"), v.ProxyPort);
    v.ProxyUsername = s.readString(kNetwork, QStringLiteral("ProxyUsername"), v.ProxyUsername);
    v.TrafficLog = s.readString(kNetwork, QStringLiteral("TrafficLog"), v.TrafficLog);
    return v;
}

void WriteICloudSettings(Settings& s, const ICloudSettings& v) {
    s.writeString(kICloud, QStringLiteral("ContactsRoot"), v.ContactsRoot);
    s.writeString(kICloud, QStringLiteral("SetupHost"), v.SetupHost);
    s.writeString(kICloud, QStringLiteral("WebOrigin"), v.WebOrigin);
    s.writeString(kICloud, QStringLiteral("ServiceDomain"), v.ServiceDomain);
}

void WriteNetworkSettings(Settings& s, const NetworkSettings& v) {
    s.writeString(kNetwork, QStringLiteral("CAFile"), v.CAFile);
    s.writeString(kNetwork, QStringLiteral("ProxyType"), v.ProxyType);
    s.writeString(kNetwork, QStringLiteral("ProxyServer"), v.ProxyServer);
    s.writeInteger(kNetwork, QStringLiteral("ProxyPort"), v.ProxyPort);
    s.writeString(kNetwork, QStringLiteral("ProxyUsername"), v.ProxyUsername);
    s.writeString(kNetwork, QStringLiteral("TrafficLog"), v.TrafficLog);
}

void ApplyNetworkSettings(TCDAddressbook& client, const ICloudSettings& icloud,
                          const NetworkSettings& network, const QString& proxyPassword) {
    client.iCloudContactsRoot = icloud.ContactsRoot;
    client.iCloudSetupHost = icloud.SetupHost;
    client.iCloudWebOrigin = icloud.WebOrigin;
    client.iCloudServiceDomain = icloud.ServiceDomain;
    client.SetCAFile(network.CAFile);
    const QString type = network.ProxyType.trimmed().toLower();
    TCardDavProxyType t;
    if (type.isEmpty() || type == u"none")
        t = TCardDavProxyType::ptNone;
    else if (type == u"http")
        t = TCardDavProxyType::ptHTTP;
    else if (type == u"socks4")
        t = TCardDavProxyType::ptSocks4;
    else if (type == u"socks5")
        t = TCardDavProxyType::ptSocks5;
    else
        throw Error(QStringLiteral("Unknown proxy type \"%1\" (none, http, socks4 or socks5)")
                        .arg(network.ProxyType));
    if (network.ProxyPort < 0 || network.ProxyPort > 65535)
        throw Error(QStringLiteral("Proxy port %1 is out of range").arg(network.ProxyPort));
    client.SetProxyType(t);
    client.SetProxyServer(network.ProxyServer);
    client.SetProxyPort(quint16(network.ProxyPort));
    client.SetProxyUsername(network.ProxyUsername);
    client.SetProxyPassword(proxyPassword);
    client.SetLogFileName(network.TrafficLog);
}

} // namespace mrby
