// Walks the wizard through its pages and saves a picture of each into the folder given as the only
// argument. It works in a temporary folder of its own (settings included), so the pictures show short
// relative paths and never touch the settings of the user who runs it.
//
// The cloud pages run the program's own pieces: the iCloud account is a Radicale server started here
// on 127.0.0.1 (stopped at the end) and reached through the <iCloud> settings, the login dialog and
// the CardDAV client; for Google the People client talks to an in-memory People service, with only the
// browser sign-in replaced (it cannot run without a desktop).

#include "FakePeopleService.h"
#include "GuiDriver.h"
#include "RadicaleServer.h"
#include "carddav/client/CardDAV.h"
#include "cloud/PeopleContacts.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "shell/NetworkSettings.h"
#include "shell/gui/AboutForm.h"
#include "shell/gui/AppCloudAccounts.h"
#include "shell/gui/Application.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

using namespace mrby;
using namespace mrby::testing;

namespace {

QString g_outDir;
int g_saved = 0;

void save(QWidget* w, const QString& name) {
    QApplication::processEvents();
    const QString path = QDir(g_outDir).filePath(name);
    if (!w->grab().save(path, "PNG")) throw std::runtime_error("cannot write " + path.toStdString());
    std::printf("%s\n", qPrintable(path));
    ++g_saved;
}

void setText(QObject* root, const QString& edit, const QString& text) {
    auto* e = find<QLineEdit>(root, edit);
    e->clear();
    QTest::keyClicks(e, text);
}

// Opens a dialog with the button or menu item `opener`, saves its picture and accepts it.
void saveDialog(TMainForm* form, const QString& opener, const QString& name) {
    QString failed;
    DialogAnswer answer([&](QWidget* dialog) {
        try {
            save(dialog, name);
        } catch (const std::exception& e) {
            failed = QString::fromStdString(e.what());
        }
        static_cast<QDialog*>(dialog)->accept();
    });
    if (auto* action = form->findChild<QAction*>(opener))
        action->trigger();
    else
        click(form, opener);
    if (!answer.seen() || !failed.isEmpty())
        throw std::runtime_error("no picture of " + name.toStdString() + " " + failed.toStdString());
}

void writeSample(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the sample file");
    for (const char* name : {"Ann Lee", "Bo Chen", "Cy Ortiz"})
        f.write(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nEND:VCARD\r\n");
}

void walk(TMainForm& form) {
    save(&form, QStringLiteral("1-welcome.png"));
    click(&form, QStringLiteral("NextButton"));
    save(&form, QStringLiteral("2-select-task.png"));

    click(&form, QStringLiteral("NextButton"));
    saveDialog(&form, QStringLiteral("Browse1"), QStringLiteral("3-folder-picker.png"));
    setText(&form, QStringLiteral("Edit2"), QStringLiteral("vCards/"));
    save(&form, QStringLiteral("3-select-folders.png"));
    click(&form, QStringLiteral("NextButton"));
    save(&form, QStringLiteral("4-import-options.png"));

    click(&form, QStringLiteral("BackButton"));
    click(&form, QStringLiteral("BackButton"));
    chooseItem(&form, QStringLiteral("Tasks"), 1);
    click(&form, QStringLiteral("NextButton"));
    setText(&form, QStringLiteral("Edit1"), QStringLiteral("\\\\Personal Folders\\Contacts"));
    setText(&form, QStringLiteral("Edit2"), QStringLiteral("export/"));
    click(&form, QStringLiteral("NextButton"));
    QTest::mouseClick(find<QCheckBox>(&form, QStringLiteral("TimeLimitCheckBox")), Qt::LeftButton);
    save(&form, QStringLiteral("4-export-options.png"));

    click(&form, QStringLiteral("BackButton"));
    click(&form, QStringLiteral("BackButton"));
    chooseItem(&form, QStringLiteral("Tasks"), 2);
    click(&form, QStringLiteral("NextButton"));
    writeSample(QStringLiteral("contacts.vcf"));
    setText(&form, QStringLiteral("Edit1"), QStringLiteral("contacts.vcf"));
    setText(&form, QStringLiteral("Edit2"), QStringLiteral("split/"));
    click(&form, QStringLiteral("NextButton"));
    save(&form, QStringLiteral("5-finish.png"));
    // A message box here means the task did not run; close it so the walk cannot hang on it.
    {
        DialogAnswer unexpected([](QWidget* dialog) { dialog->close(); }, 1000);
        click(&form, QStringLiteral("FinishButton"));
        if (unexpected.seen()) throw std::runtime_error("the split did not run: a message box opened");
    }
    save(&form, QStringLiteral("5-completed.png"));

    saveDialog(&form, QStringLiteral("About"), QStringLiteral("about.png"));
}

const QString kStoreFolder = QStringLiteral("\\\\Personal Folders\\Contacts");
const QString kGoogleToken = QStringLiteral("token-of-the-pictures");

// Saves the window with the open list of a combo box, its current entry highlighted. The list is a
// window of its own, so this picture is taken from the screen. It is opened from the first entry, so
// that it hangs below the box and leaves the caption above it in sight.
void saveWithOpenList(QWidget* form, QComboBox* box, const QString& name) {
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    const int current = box->currentIndex();
    box->setCurrentIndex(0);
    box->showPopup();
    QWidget* popup = box->view()->window();
    if (!QTest::qWaitForWindowExposed(popup))
        throw std::runtime_error("the list of " + name.toStdString() + " never opened");
    box->view()->setCurrentIndex(box->model()->index(current, 0));
    QTest::qWait(100);
    const QRect area = form->frameGeometry().united(popup->frameGeometry());
    const QPixmap shot = form->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    box->hidePopup();
    box->setCurrentIndex(current);
    const QString path = QDir(g_outDir).filePath(name);
    if (!shot.save(path, "PNG")) throw std::runtime_error("cannot write " + path.toStdString());
    std::printf("%s\n", qPrintable(path));
    ++g_saved;
}

QStringList entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

QString card(const QString& uid, const QString& family, const QString& given, const QString& more) {
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%3 %2\r\nN:%2;%3;;;\r\n%4END:VCARD\r\n")
        .arg(uid, family, given, more);
}

QString groupCard(const QString& uid, const QString& name, const QStringList& members) {
    QString lines = QStringLiteral("X-ADDRESSBOOKSERVER-KIND:group\r\n");
    for (const QString& m : members)
        lines += QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:") + m + QStringLiteral("\r\n");
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\n%3END:VCARD\r\n")
        .arg(uid, name, lines);
}

// The iCloud account of the pictures: its address book "card" under the user's home (where the
// program looks for it), four people and two group cards, put there through the CardDAV client.
void startICloudAccount(test::RadicaleServer& radicale) {
    radicale.user = QStringLiteral("ann@example.com");
    radicale.password = QStringLiteral("abcd-efgh-ijkl-mnop");
    const QString bookDir = radicale.storagePath() + QStringLiteral("/collection-root/") + radicale.user +
                            QStringLiteral("/card");
    QFile props(bookDir + QStringLiteral("/.Radicale.props"));
    if (!QDir().mkpath(bookDir) || !props.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot make the address book");
    props.write(R"({"tag": "VADDRESSBOOK", "D:displayname": "Contacts"})");
    props.close();
    if (!radicale.start()) throw std::runtime_error("radicale: " + radicale.error().toStdString());

    TCDAddressbook book;
    book.SetBaseURL(radicale.url(QStringLiteral("/") + radicale.user + QStringLiteral("/card/")));
    book.SetUserName(radicale.user);
    book.SetPassword(radicale.password);
    const QStringList cards = {
        card(QStringLiteral("ann-lee"), QStringLiteral("Lee"), QStringLiteral("Ann"),
             QStringLiteral("EMAIL;TYPE=INTERNET:ann@example.com\r\n")),
        card(QStringLiteral("bo-chen"), QStringLiteral("Chen"), QStringLiteral("Bo"),
             QStringLiteral("TEL;TYPE=CELL:+1 555 0102\r\n")),
        card(QStringLiteral("cy-ortiz"), QStringLiteral("Ortiz"), QStringLiteral("Cy"),
             QStringLiteral("ORG:Ortiz & Sons\r\n")),
        card(QStringLiteral("dee-park"), QStringLiteral("Park"), QStringLiteral("Dee"), QString()),
        groupCard(QStringLiteral("family"), QStringLiteral("Family"),
                  {QStringLiteral("ann-lee"), QStringLiteral("bo-chen"), QStringLiteral("dee-park")}),
        groupCard(QStringLiteral("work"), QStringLiteral("Work"), {QStringLiteral("cy-ortiz")}),
    };
    for (const QString& text : cards) {
        TCDContact* c = book.NewContact();
        c->SetvCard(text);
        c->SetStored(false);
        c->Store(false);
    }
}

// The program's own accounts for iCloud. For Google the People client works with an in-memory
// service; only the browser sign-in is left out: the walk says when the token has arrived.
class PictureAccounts : public CloudAccounts {
public:
    explicit PictureAccounts(Settings& settings) : m_app(settings) {
        m_service.setToken(kGoogleToken);
        m_service.addGroup(QStringLiteral("friends"), QStringLiteral("Friends"));
        m_service.addGroup(QStringLiteral("family"), QStringLiteral("Family"));
        m_service.addGroup(QStringLiteral("coworkers"), QStringLiteral("Coworkers"));
        PeopleOptions options;
        options.Base = m_service.base();
        m_people = std::make_unique<TPeopleContacts>(options, kGoogleToken);
    }

    // The consent page would open in the browser now.
    bool GoogleSignInStep() override { return false; }
    void GetUserInfo() override {}
    QString UserEmail() const override { return QStringLiteral("ann@example.com"); }
    void GetEContacts(GroupList& list) override { mrby::GetEContacts(*m_people, list); }
    void tokenArrives() { Q_EMIT ReceivedAccessToken(); }

    bool DoContactsAuth(const AskCredentials& ask,
                        const std::function<void(const QString&)>& failed) override {
        return m_app.DoContactsAuth(ask, failed);
    }
    void FilliCloudGroupList(GroupList& list) override { m_app.FilliCloudGroupList(list); }
    // The program's transfers: for iCloud those of its accounts, for Google the same over the People
    // client above.
    CloudRunners Runners(const CloudRunContext& context) override {
        const CloudRunners icloud = m_app.Runners(context);
        const CloudRunners google =
            MakeCloudRunners(context, [this]() -> IGoogleContacts& { return *m_people; }, {});
        const auto either = [](CloudRunner forGoogle, CloudRunner forICloud) -> CloudRunner {
            return [=](const TaskInputs& inputs, TaskHost& host, bool isGoogle) {
                (isGoogle ? forGoogle : forICloud)(inputs, host, isGoogle);
            };
        };
        return {either(google.transferFromCloud, icloud.transferFromCloud),
                either(google.transferToCloud, icloud.transferToCloud)};
    }
    size_t googlePeople() const { return m_service.people().size(); }

private:
    AppCloudAccounts m_app;
    test::FakePeopleService m_service;
    std::unique_ptr<TPeopleContacts> m_people;
};

// Import from an iCloud group: the login dialog, page 3 with the account's groups, page 5 after the
// transfer, which must have brought the three members of the chosen group.
void walkICloud(TMainForm& form, const test::RadicaleServer& radicale) {
    ICloudSettings where;
    where.ContactsRoot = radicale.url(QStringLiteral("/"));
    WriteICloudSettings(form.settings(), where);

    chooseItem(&form, QStringLiteral("Providers"), 2);
    click(&form, QStringLiteral("NextButton"));
    chooseItem(&form, QStringLiteral("CloudTasks"), 0);
    QString failed;
    DialogAnswer login([&](QWidget* dialog) {
        QTest::keyClicks(find<QLineEdit>(dialog, QStringLiteral("edUser")), radicale.user);
        QTest::keyClicks(find<QLineEdit>(dialog, QStringLiteral("edPassword")), radicale.password);
        try {
            save(dialog, QStringLiteral("icloud-login.png"));
        } catch (const std::exception& e) {
            failed = QString::fromStdString(e.what());
        }
        QTest::keyClick(find<QLineEdit>(dialog, QStringLiteral("edPassword")), Qt::Key_Return);
    });
    click(&form, QStringLiteral("NextButton"));
    if (!login.seen() || !failed.isEmpty())
        throw std::runtime_error("no login dialog " + failed.toStdString());
    if (form.currentPage() != 2) throw std::runtime_error("the iCloud sign-in did not lead to page 3");

    setText(&form, QStringLiteral("Edit1"), kStoreFolder);
    auto* groups = find<QComboBox>(&form, QStringLiteral("ComboBox1"));
    const QStringList expected = {QStringLiteral("(all contacts)"), QStringLiteral("Family"),
                                  QStringLiteral("Work")};
    if (entries(groups) != expected)
        throw std::runtime_error("unexpected iCloud groups: " + entries(groups).join(u'|').toStdString());
    groups->setCurrentIndex(1);
    saveWithOpenList(&form, groups, QStringLiteral("3-icloud-groups.png"));

    click(&form, QStringLiteral("NextButton"));
    click(&form, QStringLiteral("NextButton"));
    {
        DialogAnswer unexpected([](QWidget* dialog) { dialog->close(); }, 1000);
        click(&form, QStringLiteral("FinishButton"));
        if (unexpected.seen())
            throw std::runtime_error("the iCloud transfer did not run: a message box opened");
    }
    const QString result = form.page5Text()->caption();
    if (!result.contains(QStringLiteral("3 contacts imported to <b>")))
        throw std::runtime_error("unexpected result of the iCloud transfer: " + result.toStdString());
    save(&form, QStringLiteral("5-icloud-completed.png"));
}

// Export to a Google group: page 3 once the token has arrived and the list holds the account's groups,
// and page 5 after the folder's contacts (the three the iCloud walk imported) went to the service.
void walkGoogle(TMainForm& form, PictureAccounts& accounts) {
    chooseItem(&form, QStringLiteral("Providers"), 1);
    click(&form, QStringLiteral("NextButton"));
    chooseItem(&form, QStringLiteral("CloudTasks"), 1);
    click(&form, QStringLiteral("NextButton"));
    if (form.currentPage() != 2) throw std::runtime_error("the Google sign-in did not lead to page 3");
    setText(&form, QStringLiteral("Edit1"), kStoreFolder);
    accounts.tokenArrives();
    auto* groups = find<QComboBox>(&form, QStringLiteral("ComboBox1"));
    for (int i = 0; i < 100 && groups->count() == 0; ++i)
        QTest::qWait(50);
    if (!entries(groups).contains(QStringLiteral("Friends")))
        throw std::runtime_error("unexpected Google groups: " + entries(groups).join(u'|').toStdString());
    groups->setCurrentIndex(groups->findText(QStringLiteral("Friends")));
    saveWithOpenList(&form, groups, QStringLiteral("3-google-groups.png"));

    click(&form, QStringLiteral("NextButton"));
    click(&form, QStringLiteral("NextButton"));
    {
        DialogAnswer unexpected([](QWidget* dialog) { dialog->close(); }, 1000);
        click(&form, QStringLiteral("FinishButton"));
        if (unexpected.seen())
            throw std::runtime_error("the Google transfer did not run: a message box opened");
    }
    const QString result = form.page5Text()->caption();
    if (!result.contains(QStringLiteral("3 contacts exported to <b>Friends</b>")) ||
        accounts.googlePeople() != 3)
        throw std::runtime_error("unexpected result of the Google transfer: " + result.toStdString());
    save(&form, QStringLiteral("5-google-completed.png"));
}

// A window of its own for each cloud walk, as a user starts the program anew.
void walkClouds() {
    test::RadicaleServer radicale;
    startICloudAccount(radicale);
    for (bool google : {false, true}) {
        TMainForm form;
        auto accounts = std::make_unique<PictureAccounts>(form.settings());
        PictureAccounts& a = *accounts;
        form.setCloudAccounts(std::move(accounts));
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) throw std::runtime_error("the window was never shown");
        if (google)
            walkGoogle(form, a);
        else
            walkICloud(form, radicale);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mrby-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    g_outDir = QDir(text::fromAnsi(argv[1])).absolutePath();
    if (!QDir().mkpath(g_outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    qputenv("HOME", text::toAnsi(work.path()));
    qputenv("XDG_CONFIG_HOME", text::toAnsi(work.path() + QStringLiteral("/config")));
    Application app(argc, argv);
    try {
        {
            TMainForm form;
            form.show();
            if (!QTest::qWaitForWindowExposed(&form)) throw std::runtime_error("the window was never shown");
            walk(form);
        }
        walkClouds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshots: %s\n", e.what());
        return 1;
    }
    std::printf("%d pictures saved\n", g_saved);
    return 0;
}
