#pragma once

// What the transfers, the field mapping and the group list need of a Google contacts client. Two
// clients implement it: the Atom feed client and the People API client; the runners hold this
// interface only and never know which protocol is behind it.

#include "cloud/GoogleContact.h"

#include <functional>

namespace mrby {

class IGoogleContacts {
public:
    virtual ~IGoogleContacts() = default;

    // "feed" or "people", for logs and messages.
    virtual QString Protocol() const = 0;

    // Whether the current access token is accepted; false without a token (no request is sent then).
    // Throws on a network failure.
    virtual bool TestTokens() = 0;

    // Replaces Contacts() with every contact of the account, or only those of the group with that ID.
    // On failure throws and leaves Contacts() as it was.
    virtual void GetContacts(const QString& groupId = QString()) = 0;

    // Replaces Groups() with the user's groups. On failure throws and leaves Groups() as it was.
    virtual void GetContactGroups() = 0;

    // Sends a new contact, which must live in Contacts() (append it there first). A client that sends
    // one request per contact does so now and returns the HTTP status (also left in item.AddStatus);
    // a batching client may hold the contact and return 0 until Flush() sends it. A refusal is not an
    // exception; a network failure is.
    virtual int Add(TGContact& item) = 0;

    // Sends every contact that Add() still holds and fills their AddStatus. Does nothing when none.
    virtual void Flush() = 0;

    // The bytes of the contact's photo; empty when it has none. The credentials go only to the service.
    virtual QByteArray DownloadPhoto(const TGContact& contact) = 0;

    // Called while the client waits between retries; returning true stops the wait with an error.
    void SetCancelCheck(std::function<bool()> check) { FCancelCheck = std::move(check); }

    TGContacts& Contacts() { return FContacts; }
    const TGGroups& Groups() const { return FGroups; }

protected:
    TGContacts FContacts;
    TGGroups FGroups;
    std::function<bool()> FCancelCheck;
};

} // namespace mrby
