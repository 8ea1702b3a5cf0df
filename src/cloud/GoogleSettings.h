#pragma once

// Where the Google service is and which OAuth client the program signs in as. The shell fills this from
// the <Google> section of config.xml (a missing or empty value keeps the default below); the cloud layer
// only reads it. No client identifier or secret is built into the program: a user registers an OAuth
// client for an installed application with Google and puts its identifier (and secret, when Google
// issued one) into the settings.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace mrby {

struct GoogleSettings {
    // OAuth 2.0 endpoints.
    QString AuthorizationEndpoint = QStringLiteral("https://accounts.google.com/o/oauth2/auth");
    QString TokenEndpoint = QStringLiteral("https://accounts.google.com/o/oauth2/token");
    QString UserInfoEndpoint = QStringLiteral("https://www.googleapis.com/oauth2/v1/userinfo");

    // The contacts feed: the base of every feed request, and the prefix of the group links that name a
    // contact's groups (prefix + account e-mail + "/base/" + group ID).
    QString FeedBase = QStringLiteral("https://www.google.com/m8/feeds/");
    QString GroupsFeedLink = QStringLiteral("http://www.google.com/m8/feeds/groups/");

    // Which protocol the contacts go through: "people" (the People API, the default: Google shut the
    // contacts feed down) or "feed" (for a server that still speaks the feed).
    QString Protocol = QStringLiteral("people");
    // The base of every People API request.
    QString PeopleBase = QStringLiteral("https://people.googleapis.com/v1/");

    // What the consent page asks for. In config.xml: one text, the scopes separated by blanks; when it
    // is missing, the scopes of the chosen protocol.
    QStringList Scopes = DefaultPeopleScopes();

    // The OAuth client the user registered. Empty ClientId: signing in fails with "Missing application
    // key". Neither value is ever written to a log.
    QString ClientId;
    QString ClientSecret;

    // The user agent of every Google request (sign-in, user information, contacts).
    QByteArray Agent = QByteArrayLiteral("Mozilla/5.001 (windows; U; NT4.0; en-US; rv:1.0) Gecko/25250101");

    static QStringList DefaultFeedScopes() {
        return {QStringLiteral("https://www.google.com/m8/feeds/"),
                QStringLiteral("https://www.googleapis.com/auth/userinfo.email")};
    }
    static QStringList DefaultPeopleScopes() {
        return {QStringLiteral("https://www.googleapis.com/auth/contacts"),
                QStringLiteral("https://www.googleapis.com/auth/userinfo.email")};
    }
    static QStringList DefaultScopes(const QString& protocol) {
        return protocol == QLatin1String("feed") ? DefaultFeedScopes() : DefaultPeopleScopes();
    }
};

// True for an address the program may send a token or a secret to: https anywhere, plain http only on
// a loopback host (127.0.0.0/8, ::1, "localhost"), so that a local test or a proxy tool still works.
bool IsAcceptableEndpoint(const QUrl& url);

// Throws Error naming the setting when one of the endpoints or the feed base is not acceptable.
void CheckGoogleEndpoints(const GoogleSettings& settings);

} // namespace mrby
