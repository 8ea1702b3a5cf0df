/*
 * Moves the iCloud and Network sections of the settings file to and from two plain value structs,
 * and hands those values to a CardDAV address book client. Each section is described once, by a
 * table of entry names and member pointers that both the reading and the writing template walk in
 * order. A field added to a struct is only stored once it has a row in its table.
 * ApplyNetworkSettings checks the proxy type and the port before it sets any proxy value on the
 * client.
 */
#include "shell/NetworkSettings.h"

#include "carddav/client/CardDAV.h"
#include "platform/Errors.h"
#include "shell/Settings.h"

#include <variant>

namespace mrby {

namespace {

const QString kICloud = QStringLiteral("iCloud");
const QString kNetwork = QStringLiteral("Network");

// The entries of the two sections in the order they are written, each with the member that holds it.
template <class Values> struct Entry {
    QLatin1StringView name;
    // Names the member that holds the value; which alternative it holds decides between string and
    // integer storage.
    std::variant<QString Values::*, int Values::*> member;
};
const Entry<ICloudSettings> kICloudEntries[] = {
    {QLatin1StringView("ContactsRoot"), &ICloudSettings::ContactsRoot},
    {QLatin1StringView("SetupHost"), &ICloudSettings::SetupHost},
    {QLatin1StringView("WebOrigin"), &ICloudSettings::WebOrigin},
    {QLatin1StringView("ServiceDomain"), &ICloudSettings::ServiceDomain},
};
const Entry<NetworkSettings> kNetworkEntries[] = {
    {QLatin1StringView("CAFile"), &NetworkSettings::CAFile},
    {QLatin1StringView("ProxyType"), &NetworkSettings::ProxyType},
    {QLatin1StringView("ProxyServer"), &NetworkSettings::ProxyServer},
    {QLatin1StringView("ProxyPort"), &NetworkSettings::ProxyPort},
    {QLatin1StringView("ProxyUsername"), &NetworkSettings::ProxyUsername},
    {QLatin1StringView("TrafficLog"), &NetworkSettings::TrafficLog},
};

// A missing entry keeps the value `v` holds.
template <class Values, size_t N>
void readEntries(Settings& s, const QString& section, const Entry<Values> (&entries)[N], Values& v) {
    for (const auto& e : entries) {
        // The current value is passed as the default, so a missing entry keeps what the struct
        // already holds. So does an integer entry that is not plain decimal.
        if (std::holds_alternative<QString Values::*>(e.member)) {
            QString Values::*text = std::get<QString Values::*>(e.member);
            v.*text = s.readString(section, e.name, v.*text);
        } else {
            int Values::*number = std::get<int Values::*>(e.member);
            v.*number = s.readInteger(section, e.name, v.*number);
        }
    }
}

template <class Values, size_t N>
void writeEntries(Settings& s, const QString& section, const Entry<Values> (&entries)[N], const Values& v) {
    // Each entry is a separate write, and Settings saves whenever a value changes, so a section of
    // six entries can rewrite the file up to six times.
    for (const auto& e : entries) {
        if (std::holds_alternative<QString Values::*>(e.member))
            s.writeString(section, e.name, v.*std::get<QString Values::*>(e.member));
        else
            s.writeInteger(section, e.name, v.*std::get<int Values::*>(e.member));
    }
}

} // namespace

ICloudSettings ReadICloudSettings(Settings& s) {
    ICloudSettings v;
    readEntries(s, kICloud, kICloudEntries, v);
    return v;
}

NetworkSettings ReadNetworkSettings(Settings& s) {
    NetworkSettings v;
    readEntries(s, kNetwork, kNetworkEntries, v);
    return v;
}

void WriteICloudSettings(Settings& s, const ICloudSettings& v) {
    writeEntries(s, kICloud, kICloudEntries, v);
}

void WriteNetworkSettings(Settings& s, const NetworkSettings& v) {
    writeEntries(s, kNetwork, kNetworkEntries, v);
}

void ApplyNetworkSettings(TCDAddressbook& client, const ICloudSettings& icloud,
                          const NetworkSettings& network, const QString& proxyPassword) {
    client.iCloudContactsRoot = icloud.ContactsRoot;
    client.iCloudSetupHost = icloud.SetupHost;
    client.iCloudWebOrigin = icloud.WebOrigin;
    client.iCloudServiceDomain = icloud.ServiceDomain;
    client.SetCAFile(network.CAFile);
    // Letter case and surrounding blanks are ignored, so " HTTP " selects ptHTTP, and an empty
    // type counts as none.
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
    // These checks run after the iCloud fields and the CA file are set, so a throw leaves those
    // applied and every proxy setting untouched. The range check also keeps the cast below from
    // wrapping: 70000 is refused instead of becoming port 4464.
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
