/*
 * Implements the wizard's cloud accounts over the Google sign-in and the CardDAV address book. The
 * constructor owns one GoogleSignIn and forwards its two signals. The Google contacts client and
 * the address book are each built on first use and then reused, so later calls share one client
 * and its sign-in state. Runners hand the transfers accessors rather than clients, so a service a
 * run never touches is never built.
 */
#include "shell/gui/AppCloudAccounts.h"

#include "carddav/client/CardDAV.h"
#include "cloud/CloudTransfer.h"
#include "cloud/GoogleFeedClient.h"
#include "cloud/GoogleSignIn.h"
#include "cloud/PeopleContacts.h"
#include "platform/ShellOpen.h"
#include "shell/Logs.h"
#include "shell/NetworkSettings.h"
#include "shell/Settings.h"

#include <QPointer>

namespace mrby {

AppCloudAccounts::AppCloudAccounts(Settings& settings, QObject* parent)
    : CloudAccounts(parent), m_settings(settings),
      m_signIn(std::make_unique<GoogleSignIn>(settings.googleSettings())) {
    // Picked at construction, so the port is fixed before any sign-in step needs it.
    m_signIn->ChooseCallbackPort();
    // DoAuth runs on the wizard's worker thread; the browser is started from the window's thread.
    QPointer<AppCloudAccounts> self(this);
    // The weak pointer lets the opener outlive this object: once it is destroyed the request is
    // dropped instead of being queued to a dead receiver.
    m_signIn->SetBrowserOpener([self](const QString& address) {
        if (self)
            QMetaObject::invokeMethod(
                self, [address] { OpenWebAddress(address); }, Qt::QueuedConnection);
    });
    connect(m_signIn.get(), &GoogleSignIn::ReceivedAccessToken, this, &CloudAccounts::ReceivedAccessToken);
    connect(m_signIn.get(), &GoogleSignIn::AccessDenied, this, &CloudAccounts::AccessDenied);
}

AppCloudAccounts::~AppCloudAccounts() = default;

IGoogleContacts& AppCloudAccounts::Google() {
    if (!m_google) {
        const GoogleSettings values = m_signIn->Settings();
        // Only a protocol of "feed", in any letter case, picks the feed client; any other value,
        // empty included, picks the People client.
        if (values.Protocol.compare(QLatin1String("feed"), Qt::CaseInsensitive) == 0) {
            m_google = std::make_unique<GoogleFeedClient>(values, *m_signIn);
        } else {
            PeopleOptions options;
            options.Base = values.PeopleBase;
            // m_google is declared after m_signIn, so it is destroyed first and its token
            // callbacks never see a destroyed sign-in.
            GoogleSignIn* signIn = m_signIn.get();
            m_google = std::make_unique<TPeopleContacts>(
                options, [signIn] { return signIn->AccessToken(); },
                [signIn] { return signIn->RefreshAccess() ? signIn->AccessToken() : QString(); });
        }
    }
    return *m_google;
}

TCDAddressbook& AppCloudAccounts::Book() {
    if (!m_book) {
        auto book = std::make_unique<TCDAddressbook>();
        // The proxy password is never kept in config.xml; a user who needs one gives it in the
        // environment, as the command-line tools take it.
        ApplyNetworkSettings(*book, ReadICloudSettings(m_settings), ReadNetworkSettings(m_settings),
                             qEnvironmentVariable("MRBY_PROXY_PASSWORD"));
        // Stored only after setup succeeds, so a throw from ApplyNetworkSettings leaves m_book
        // empty and the next call tries again.
        m_book = std::move(book);
    }
    return *m_book;
}

bool AppCloudAccounts::GoogleSignInStep() {
    // Any result other than SignedIn, the opened consent page included, gives false.
    return m_signIn->SignInStep(Google()) == GoogleSignIn::SignedIn;
}

void AppCloudAccounts::GetUserInfo() {
    m_signIn->GetUserInfo();
}

QString AppCloudAccounts::UserEmail() const {
    return m_signIn->Profile().Email;
}

void AppCloudAccounts::GetEContacts(GroupList& list) {
    mrby::GetEContacts(Google(), list);
}

bool AppCloudAccounts::DoContactsAuth(const AskCredentials& ask,
                                      const std::function<void(const QString&)>& failed) {
    return mrby::DoContactsAuth(Book(), ask, failed);
}

void AppCloudAccounts::FilliCloudGroupList(GroupList& list) {
    mrby::FilliCloudGroupList(Book(), list);
}

CloudRunners MakeCloudRunners(const CloudRunContext& context, std::function<IGoogleContacts&()> google,
                              std::function<TCDAddressbook&()> icloud) {
    // The runners keep their own copies of the context and both accessors, so they can be called
    // after this function returns.
    auto runner = [=](bool fromCloud) {
        return [=](const TaskInputs& common, TaskHost& host, bool isGoogle) {
            CloudTaskInputs inputs(common);
            inputs.IsGoogle = isGoogle;
            inputs.GroupIndex = context.groupIndex;
            inputs.GroupIDs = context.groupIds;
            inputs.UserEmail = context.userEmail;
            CloudServices services;
            services.session = context.session;
            if (isGoogle)
                services.google = &google();
            else
                services.icloud = &icloud();
            // Every contact that did not arrive is named in the error log with its reason.
            services.log = [](const QString& line) { aAppEventsException(line); };
            if (fromCloud)
                TransferFromCloud(inputs, host, services);
            else
                TransferToCloud(inputs, host, services);
        };
    };
    CloudRunners runners;
    runners.transferFromCloud = runner(true);
    runners.transferToCloud = runner(false);
    return runners;
}

CloudRunners AppCloudAccounts::Runners(const CloudRunContext& context) {
    return MakeCloudRunners(
        context, [this]() -> IGoogleContacts& { return Google(); },
        [this]() -> TCDAddressbook& { return Book(); });
}

} // namespace mrby
