#pragma once

// The client of the Google contacts feed (GData 3.0, Atom entries): lists the user's contacts (all, or
// one group's, following the feed's next links), lists the user's groups, adds a contact, tells
// whether the access token works and downloads a contact's photo.
//
// The access token comes from the GoogleSignIn given at construction; it is sent in the Authorization
// header only, and only to the feed's own origin (scheme, host and port of FeedBase): a next link or a
// photo link elsewhere gets no token. Use one client from one thread at a time.

#include "cloud/GoogleContactsApi.h"
#include "cloud/GoogleSettings.h"

#include <QUrl>

#include <memory>

namespace mrby {

class GoogleSignIn;
class WebClient;

class GoogleFeedClient : public IGoogleContacts {
public:
    GoogleFeedClient(const GoogleSettings& settings, GoogleSignIn& signIn);
    ~GoogleFeedClient() override;

    QString Protocol() const override { return QStringLiteral("feed"); }

    // Decided by the status of a contacts-feed request: a success means the token works (an account
    // without contacts included), 401 or 403 that it does not. Without a token: false, no request.
    // Any other status throws HttpStatusError.
    bool TestTokens() override;

    // With a group ID, only that group's members (the group link is built from the user's e-mail).
    // Every page of the answer is read, following the feed's next links.
    void GetContacts(const QString& groupId = QString()) override;
    void GetContactGroups() override;
    // One POST per contact; 201 stores the new ID and Updated into item.
    int Add(TGContact& item) override;
    void Flush() override {}
    QByteArray DownloadPhoto(const TGContact& contact) override;

    // The account's e-mail address, used in group links. Empty: the profile of the sign-in.
    void SetUserEmail(const QString& email) { FUserEmail = email; }
    QString UserEmail() const;
    // The link that names a group of this account in an entry and in a group query.
    QString GroupLink(const QString& groupId) const;
    // Seconds each request may take. Default 60.
    void SetTimeout(int seconds);

private:
    QUrl FeedUrl(const char* path, const QByteArray& parameters) const;
    bool SameOrigin(const QUrl& url) const;
    QByteArray AuthorizationValue() const;
    WebClient& Web();

    GoogleSettings FSettings;
    GoogleSignIn& FSignIn;
    QString FUserEmail;
    int FTimeout = 60;
    std::unique_ptr<WebClient> FWeb;
};

} // namespace mrby
