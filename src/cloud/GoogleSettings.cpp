/*
 * Checks the Google settings before any request uses them. The protocol name must be "people" or
 * "feed", and every address that receives a token or a secret must pass IsAcceptableEndpoint.
 */
#include "cloud/GoogleSettings.h"

#include "platform/Errors.h"

#include <QHostAddress>

namespace mrby {

bool IsAcceptableEndpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void CheckGoogleEndpoints(const GoogleSettings& settings) {
    const struct {
        const char* name;
        const QString& value;
    } endpoints[] = {
        {"AuthorizationEndpoint", settings.AuthorizationEndpoint},
        {"TokenEndpoint", settings.TokenEndpoint},
        {"UserInfoEndpoint", settings.UserInfoEndpoint},
        {"FeedBase", settings.FeedBase},
        {"PeopleBase", settings.PeopleBase},
    };
    // Protocol is checked first. After that, the first unacceptable endpoint, in the order listed,
    // throws with its setting's name; GroupsFeedLink is not in the list.
    if (settings.Protocol != QLatin1String("people") && settings.Protocol != QLatin1String("feed"))
        throw Error(QStringLiteral("The Google setting Protocol must be \"people\" or \"feed\": %1")
                        .arg(settings.Protocol));
    for (const auto& e : endpoints) {
        if (!IsAcceptableEndpoint(QUrl(e.value, QUrl::StrictMode)))
            throw Error(QStringLiteral("The Google setting %1 must be an https address (plain http only on "
                                       "this computer's loopback address): %2")
                            .arg(QLatin1String(e.name), e.value));
    }
}

} // namespace mrby
