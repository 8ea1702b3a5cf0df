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
