#pragma once

// What the wizard's cloud pages need of the two accounts: signing in when page 2 is left, the group
// list of page 3, and the runners that Finish starts. The wizard holds only this interface; the
// program's own implementation sits over the Google sign-in and contacts client and the CardDAV
// client, and tests put a scripted one in its place.
//
// Calls marked "network" block until their requests end; the wizard makes them on a worker thread and
// keeps its window alive meanwhile. The others run on the window's thread. An implementation is used
// by one thread at a time.

#include "cloud/GroupLists.h"
#include "tasks/TaskRunner.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace mrby {

class IRDOSession;

// What the wizard knows at Finish that the transfers need besides the task inputs.
struct CloudRunContext {
    IRDOSession* session = nullptr;
    // The Google group IDs in the order of the group list, and the selected entry (-1: none).
    QStringList groupIds;
    int groupIndex = -1;
    // The stored address of the signed-in Google account.
    QString userEmail;
};

class CloudAccounts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CloudAccounts() override = default;

    // --- Google --------------------------------------------------------------------------------------
    // Network: the page-2 step. True when the token held works or was refreshed; false when the
    // consent page was opened (ReceivedAccessToken or AccessDenied follows).
    virtual bool GoogleSignInStep() = 0;
    // Network: reads the signed-in user's profile (kept as it was when there is no token yet).
    virtual void GetUserInfo() = 0;
    // The profile's e-mail address; empty before the first sign-in.
    virtual QString UserEmail() const = 0;
    // Network: the account's groups into `list`, in the order of the service.
    virtual void GetEContacts(GroupList& list) = 0;

    // --- iCloud --------------------------------------------------------------------------------------
    // Network: signs in and loads the address book, asking for credentials (`ask`, called on the same
    // thread) after every failure; false when the user gave up. `failed` gets each failure's text.
    virtual bool DoContactsAuth(const AskCredentials& ask,
                                const std::function<void(const QString&)>& failed) = 0;
    // The group list of the loaded address book.
    virtual void FilliCloudGroupList(GroupList& list) = 0;

    // --- Finish --------------------------------------------------------------------------------------
    // The transfers, over the accounts signed in here.
    virtual CloudRunners Runners(const CloudRunContext& context) = 0;

Q_SIGNALS:
    // An access token has arrived after the consent page; emitted on the window's thread.
    void ReceivedAccessToken();
    // The consent request ended without a token; the reason is for the log.
    void AccessDenied(const QString& reason);
};

} // namespace mrby
