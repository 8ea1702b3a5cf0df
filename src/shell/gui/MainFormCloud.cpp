#include "shell/gui/MainForm.h"

// Page 2's sign-in for the two cloud providers, and the group list of page 3.

#include "platform/Errors.h"
#include "platform/ShellOpen.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/gui/CloudAccounts.h"
#include "shell/gui/Guarded.h"
#include "shell/gui/ICloudLogin.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPushButton>
#include <QTimer>

#include <exception>
#include <thread>

namespace mrby {
namespace {

// The hourglass while the window waits; the normal cursor comes back however the wait ends.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The host of a runner on a worker thread: every call is carried out by the window's host on the
// window's thread, and the worker waits for it, so the runner sees the same host it would see on the
// window's thread (a message box still waits for its OK, a cancel is seen at the next checkpoint).
class WorkerTaskHost : public TaskHost {
public:
    WorkerTaskHost(QObject* window, TaskHost& host) : m_window(window), m_host(host) {}
    void showProgress(int maximum) override {
        call([&] { m_host.showProgress(maximum); });
    }
    void stepProgress() override {
        call([&] { m_host.stepProgress(); });
    }
    void hideProgress() override {
        call([&] { m_host.hideProgress(); });
    }
    void setResultText(const QString& html) override {
        call([&] { m_host.setResultText(html); });
    }
    void setSubtitle(const QString& text) override {
        call([&] { m_host.setSubtitle(text); });
    }
    void showMessage(const QString& text) override {
        call([&] { m_host.showMessage(text); });
    }
    void setMemo2(const QStringList& lines) override {
        call([&] { m_host.setMemo2(lines); });
    }
    bool checkpoint() override {
        bool cancel = false;
        call([&] { cancel = m_host.checkpoint(); });
        return cancel;
    }

private:
    template <class F> void call(F&& f) {
        QMetaObject::invokeMethod(
            m_window, [&] { guarded(f); }, Qt::BlockingQueuedConnection);
    }
    QObject* m_window;
    TaskHost& m_host;
};

} // namespace

void TMainForm::setCloudAccounts(std::unique_ptr<CloudAccounts> accounts) {
    m_cloud = std::move(accounts);
    if (!m_cloud) return;
    connect(m_cloud.get(), &CloudAccounts::ReceivedAccessToken, this,
            [this] { guarded([this] { GContactsReceivedAccessToken(); }); });
    connect(m_cloud.get(), &CloudAccounts::AccessDenied, this, [](const QString& reason) {
        aAppEventsException(QStringLiteral("Google sign-in ended without access: ") + reason);
    });
}

void TMainForm::runInWorker(const std::function<void()>& work) {
    WaitCursor cursor;
    m_waiting = true;
    for (QPushButton* b : {m_back, m_next, m_finish})
        b->setEnabled(false);

    // The worker keeps its error as text: no exception crosses to this thread.
    QString error;
    bool failed = false;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (const Error& e) {
            error = e.message();
            failed = true;
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
            failed = true;
        } catch (...) {
            error = QStringLiteral("Unknown error.");
            failed = true;
        }
        // Posted: it runs once the loop below is running, even when the work ended before it started.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    m_waiting = false;
    updateButtons();
    if (m_tokenPending) {
        // A token that arrived during the wait is handled now that the accounts are free again.
        m_tokenPending = false;
        QTimer::singleShot(0, this, [this] { guarded([this] { GContactsReceivedAccessToken(); }); });
    }
    if (failed) throw Error(error);
}

bool TMainForm::ConnectCloudAccount(bool isGoogle) {
    if (!m_cloud) {
        // Without the accounts the cloud pages cannot work; say so rather than show them.
        showMessage(
            (isGoogle ? QStringLiteral("Signing in to Google") : QStringLiteral("Signing in to iCloud")) +
            QStringLiteral(" is not available in this build."));
        return false;
    }
    if (isGoogle) {
        ConnectGoogleAccount();
    } else {
        DoContactsAuth();
        FillICloudGroups();
    }
    return true;
}

void TMainForm::ConnectGoogleAccount() {
    bool signedIn = false;
    runInWorker([&] { signedIn = m_cloud->GoogleSignInStep(); });
    // Signed in: the group list keeps what it holds. Otherwise the consent page is open; the profile
    // read by the step is normally still the old one, and the address is stored again once the token
    // has arrived.
    if (!signedIn) storeUserEmail(m_cloud->UserEmail());
}

void TMainForm::GContactsReceivedAccessToken() {
    if (!m_cloud) return;
    if (m_waiting || m_running) {
        // The accounts are in use by a worker or a task; the list is filled once they are free.
        m_tokenPending = true;
        return;
    }
    GetEContacts();
    runInWorker([this] { m_cloud->GetUserInfo(); });
    storeUserEmail(m_cloud->UserEmail());
}

void TMainForm::showGroupList(const GroupList& list) {
    ComboBox1->clear();
    for (const QString& entry : list.Entries) {
        QCoreApplication::processEvents();
        ComboBox1->addItem(entry);
    }
    GroupIDs = list.GroupIDs;
    ComboBox1->setCurrentIndex(list.Selected < ComboBox1->count() ? list.Selected : -1);
}

void TMainForm::GetEContacts() {
    // Emptied first, so a failure leaves no entries of an earlier list behind.
    showGroupList(GroupList());
    GroupList list;
    runInWorker([&] { m_cloud->GetEContacts(list); });
    showGroupList(list);
}

void TMainForm::storeUserEmail(const QString& email) {
    aXMLStorage->writeString(QString(), QStringLiteral("UserEmail"), email);
}

void TMainForm::DoContactsAuth() {
    // The sign-in loop runs on the worker; the dialog it asks for runs here, while the worker waits.
    const AskCredentials ask = [this](QString& user, QString& password) {
        bool ok = false;
        QMetaObject::invokeMethod(
            this,
            [&] {
                guarded([&] {
                    ok = m_login->exec() == QDialog::Accepted;
                    if (ok) {
                        user = m_login->Username;
                        password = m_login->Password;
                    }
                });
            },
            Qt::BlockingQueuedConnection);
        return ok;
    };
    // Worth a line in the log (the texts never hold the password); the user sees the dialog again.
    const auto failed = [](const QString& why) {
        if (why != QLatin1String("login"))
            aAppEventsException(QStringLiteral("iCloud sign-in failed: ") + why);
    };
    runInWorker([&] { m_cloud->DoContactsAuth(ask, failed); });
}

void TMainForm::FillICloudGroups() {
    GroupList list;
    m_cloud->FilliCloudGroupList(list);
    showGroupList(list);
}

CloudRunners TMainForm::cloudRunners() {
    if (!m_cloud) return {};
    CloudRunContext context;
    context.session = RSession.get();
    context.groupIds = GroupIDs;
    context.groupIndex = ComboBox1->currentIndex();
    context.userEmail = aXMLStorage->readString(QString(), QStringLiteral("UserEmail"));
    CloudRunners runners = m_cloud->Runners(context);
    // A transfer waits on the network for every contact; it runs on a worker so that the window
    // stays alive, and talks to the window through its host.
    auto onWorker = [this](CloudRunner runner) -> CloudRunner {
        if (!runner) return runner;
        return [this, runner](const TaskInputs& inputs, TaskHost& host, bool isGoogle) {
            WorkerTaskHost workerHost(this, host);
            runInWorker([&] { runner(inputs, workerHost, isGoogle); });
        };
    };
    runners.transferFromCloud = onWorker(std::move(runners.transferFromCloud));
    runners.transferToCloud = onWorker(std::move(runners.transferToCloud));
    return runners;
}

} // namespace mrby
