#pragma once

// The program's own cloud accounts behind the wizard: the Google sign-in with the contacts client the
// <Google> settings choose (the People API or the contacts feed), and the iCloud address book reached
// through our CardDAV client with the <iCloud> and <Network> settings. Tokens and the iCloud password
// live in these objects only, for the program's run.

#include "shell/gui/CloudAccounts.h"

#include <memory>

namespace mrby {

class GoogleSignIn;
class IGoogleContacts;
class Settings;
class TCDAddressbook;

// The transfers of Finish over these clients (asked for only when a run needs one): the wizard's
// values and the context become the transfer's inputs, and every contact that did not arrive is
// named in the error log.
CloudRunners MakeCloudRunners(const CloudRunContext& context, std::function<IGoogleContacts&()> google,
                              std::function<TCDAddressbook&()> icloud);

class AppCloudAccounts : public CloudAccounts {
    Q_OBJECT
public:
    // `settings` must outlive this object. Chooses the Google callback port at once.
    explicit AppCloudAccounts(Settings& settings, QObject* parent = nullptr);
    ~AppCloudAccounts() override;

    bool GoogleSignInStep() override;
    void GetUserInfo() override;
    QString UserEmail() const override;
    void GetEContacts(GroupList& list) override;
    bool DoContactsAuth(const AskCredentials& ask,
                        const std::function<void(const QString&)>& failed) override;
    void FilliCloudGroupList(GroupList& list) override;
    CloudRunners Runners(const CloudRunContext& context) override;

private:
    IGoogleContacts& Google();
    TCDAddressbook& Book();

    Settings& m_settings;
    std::unique_ptr<GoogleSignIn> m_signIn;
    std::unique_ptr<IGoogleContacts> m_google;
    std::unique_ptr<TCDAddressbook> m_book;
};

} // namespace mrby
