/*
 * Checks which endpoint URLs the Google settings accept: https to any host, plain http only to a
 * loopback address or localhost, and nothing else. The whole-settings check must name the refused
 * field. An unknown protocol, or a plain-http people base, must also be refused.
 */
#include "cloud/GoogleSettings.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

using namespace mrby;

// Hosts are matched exactly. Any 127.x.x.x address, ::1 and localhost in any case count as
// loopback, while names merely starting with them are remote.
TEST(GoogleSettings, PlainHttpOnlyOnLoopback) {
    const struct {
        const char* url;
        bool accepted;
    } rows[] = {
        {"https://accounts.google.com/o/oauth2/auth", true},
        {"https://10.0.0.1:8443/token", true},
        {"http://127.0.0.1:5000/token", true},
        {"http://127.8.9.10/token", true},
        {"http://[::1]:5000/token", true},
        {"http://localhost:5000/token", true},
        {"http://LOCALHOST/token", true},
        {"http://accounts.google.com/o/oauth2/token", false},
        {"http://10.0.0.1/token", false},
        {"http://127.0.0.1.example.org/token", false},
        {"http://localhost.example.org/token", false},
        {"ftp://127.0.0.1/token", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1:5000/token", false},
        {"", false},
    };
    // URLs are parsed in StrictMode. The scheme-less and empty rows must be refused too.
    for (const auto& row : rows)
        EXPECT_EQ(IsAcceptableEndpoint(QUrl(QString::fromLatin1(row.url), QUrl::StrictMode)), row.accepted)
            << row.url;
}

TEST(GoogleSettings, CheckNamesTheRefusedSetting) {
    GoogleSettings s;
    EXPECT_NO_THROW(CheckGoogleEndpoints(s)) << "the published defaults are https";
    s.UserInfoEndpoint = QStringLiteral("http://www.googleapis.com/oauth2/v1/userinfo");
    try {
        CheckGoogleEndpoints(s);
        FAIL() << "plain http to a remote host was accepted";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains("UserInfoEndpoint")) << e.message().toStdString();
    }
}

// "feed" is accepted while "soap" is not. The people base is held to the same https rule.
TEST(GoogleSettings, ProtocolAndPeopleBaseAreChecked) {
    GoogleSettings s;
    s.Protocol = QStringLiteral("soap");
    EXPECT_THROW(CheckGoogleEndpoints(s), Error);
    s.Protocol = QStringLiteral("feed");
    EXPECT_NO_THROW(CheckGoogleEndpoints(s));
    s.PeopleBase = QStringLiteral("http://people.example.org/v1/");
    EXPECT_THROW(CheckGoogleEndpoints(s), Error);
}
