// mrby-cloud: the cloud half from the command line. Signs in to Google (browser and loopback callback)
// or iCloud (user name and MRBY_PASSWORD) and prints the account or the group list as page 3 shows it;
// "from" and "to" run the two transfers.

#include "carddav/client/CardDAV.h"
#include "cloud/GoogleFeedClient.h"
#include "cloud/GoogleSignIn.h"
#include "cloud/GroupLists.h"
#include "cloud/PeopleContacts.h"
#include "platform/ShellOpen.h"
#include "shell/CloudCommands.h"
#include "shell/NetworkSettings.h"
#include "shell/Settings.h"
#include "shell/ToolMain.h"
#include "shell/UserFiles.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <memory>

namespace {

using namespace mrby;

const char* const kUsage =
    "Usage: mrby-cloud [--config FILE] [--user NAME] [--timeout SECONDS] google|icloud COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  signin   sign in; prints the account (iCloud: the user and the number of contacts)\n"
    "  groups   sign in; prints the group list as the wizard's page 3 shows it, one entry a line\n"
    "  from     the contacts of a group into a contacts folder of the store (see README)\n"
    "  to       the contacts of a folder into a group (see README)\n"
    "\n"
    "Google opens its consent page in the browser (the address is also printed) and waits for the\n"
    "answer, at most --timeout seconds (default 300). iCloud signs in as --user with the password in\n"
    "the environment variable MRBY_PASSWORD. --config reads the settings from that config.xml (default:\n"
    "the user's).\n";

enum Exit { Ok = 0, Failed = 1, Usage = 2 };

// Writes the text and a newline to standard output as UTF-8 and flushes at once, so each line
// shows up even while the tool then waits, for instance on the browser during a Google sign-in.
void out(const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Messages go to standard error as UTF-8 with the tool's name before them, one line each.
void err(const QString& text) {
    const QByteArray bytes = "mrby-cloud: " + text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// Filled by ParseArguments; only timeoutSeconds has a default, and config stays empty unless
// --config is given, which makes Run pick the user's config.xml.
struct Options {
    QString config;
    QString user;
    int timeoutSeconds = 300;
    QString provider;
    QString command;
    QStringList args; // what follows the command
};

// Takes the list by value because it drops the first entry, the program name, so that i counts
// from the first real argument.
Options ParseArguments(QStringList argv) {
    argv.removeFirst();
    Options o;
    int i = 0;
    // Steps i onto the value, so the loop's own ++i then moves past it; an option at the very end
    // has no value and is a usage error.
    const auto value = [&](const QString& name) {
        if (i + 1 >= argv.size()) throw UsageError{name + QStringLiteral(" needs a value")};
        return argv[++i];
    };
    // Options are read only before the provider; the first argument not starting with '-' ends
    // them, so "google --user x signin" takes "--user" as the command.
    for (; i < argv.size() && argv[i].startsWith(u'-'); ++i) {
        const QString a = argv[i];
        if (a == u"--config")
            o.config = value(a);
        else if (a == u"--user")
            o.user = value(a);
        else if (a == u"--timeout") {
            bool ok = false;
            // toInt fails on text such as "5m", and zero or a negative number is refused as well,
            // so the wait is always at least one second.
            o.timeoutSeconds = value(a).toInt(&ok);
            if (!ok || o.timeoutSeconds <= 0)
                throw UsageError{QStringLiteral("--timeout takes a number of seconds")};
        } else if (a == u"--help" || a == u"-h")
            throw UsageError{};
        else
            throw UsageError{QStringLiteral("unknown option ") + a};
    }
    if (i >= argv.size()) throw UsageError{QStringLiteral("no provider given (google or icloud)")};
    o.provider = argv[i++];
    if (o.provider != u"google" && o.provider != u"icloud")
        throw UsageError{QStringLiteral("unknown provider ") + o.provider};
    if (i >= argv.size()) throw UsageError{QStringLiteral("no command given")};
    o.command = argv[i++];
    // Everything after the command, options included, is left to the command itself.
    o.args = argv.mid(i);
    return o;
}

// Everything a command works with; a provider's part is set up by its sign-in.
struct Session {
    // Members are destroyed in reverse order, so google goes before signIn; this matters because
    // the client made by MakeGoogleClient keeps a reference to the sign-in.
    Options options;
    Settings settings;
    // Google
    std::unique_ptr<GoogleSignIn> signIn;
    // Set only by SignInToGoogle; GroupsOf and the commands tell the two providers apart by
    // whether this pointer is set.
    std::unique_ptr<IGoogleContacts> google;
    // iCloud
    std::unique_ptr<TCDAddressbook> icloud;
};

// The client of the protocol the settings choose, holding the sign-in's token.
std::unique_ptr<IGoogleContacts> MakeGoogleClient(const GoogleSettings& g, GoogleSignIn& signIn) {
    // Only the exact value "feed" picks the feed client; any other value, empty included, picks
    // the People client.
    if (g.Protocol == QLatin1String("feed")) return std::make_unique<GoogleFeedClient>(g, signIn);
    PeopleOptions people;
    people.Base = g.PeopleBase;
    // The two lambdas capture the sign-in by reference: the first hands out the current token, and
    // the second returns an empty string when RefreshAccess fails, or the new token when it works.
    return std::make_unique<TPeopleContacts>(
        people, [&signIn] { return signIn.AccessToken(); },
        [&signIn] { return signIn.RefreshAccess() ? signIn.AccessToken() : QString(); });
}

// Signs in through the browser and waits for its answer; stores the account as "UserEmail".
void SignInToGoogle(Session& s) {
    const GoogleSettings g = s.settings.googleSettings();
    s.signIn = std::make_unique<GoogleSignIn>(g);
    // A port for the loopback callback is chosen before SignInStep and WaitForCallback, which use
    // it.
    s.signIn->ChooseCallbackPort();
    s.signIn->SetBrowserOpener([](const QString& address) {
        std::fprintf(stderr, "Open this address in a browser to sign in: %s\n", address.toUtf8().constData());
        std::fflush(stderr);
#ifndef Q_OS_WIN
        // Without a display on such systems no browser is started; the address printed above is
        // then the only way to sign in.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
#endif
        try {
            OpenWebAddress(address);
        } catch (const Error&) {
            // The address is printed; the user can open it by hand.
        }
    });
    s.google = MakeGoogleClient(g, *s.signIn);
    // Only when SignInStep starts consent does the tool wait for the browser; any other outcome
    // goes straight on to reading the user's profile.
    if (s.signIn->SignInStep(*s.google) == GoogleSignIn::ConsentStarted) {
        switch (s.signIn->WaitForCallback(s.options.timeoutSeconds * 1000)) {
        case GoogleSignIn::CallbackOutcome::Received:
            break;
        case GoogleSignIn::CallbackOutcome::TimedOut:
        // A wait that is still pending when the call returns counts the same as a timeout.
        case GoogleSignIn::CallbackOutcome::Waiting:
            throw Error(
                QStringLiteral("No answer from the browser within %1 seconds").arg(s.options.timeoutSeconds));
        case GoogleSignIn::CallbackOutcome::Denied:
            throw Error(s.signIn->LastError());
        }
    }
    if (!s.signIn->GetUserInfo() || s.signIn->Profile().Email.isEmpty())
        throw Error(QStringLiteral("Google did not say which account signed in"));
    // The empty first argument names no group, and the account is stored under "UserEmail" in the
    // session's settings.
    s.settings.writeString({}, QStringLiteral("UserEmail"), s.signIn->Profile().Email);
    if (auto* feed = dynamic_cast<GoogleFeedClient*>(s.google.get()))
        feed->SetUserEmail(s.signIn->Profile().Email);
}

void SignInToiCloud(Session& s) {
    s.icloud = std::make_unique<TCDAddressbook>();
    // The password comes from the environment by way of this call, so only after it can the check
    // below see whether the user name and password are there.
    ConnectWithEnvironmentPasswords(*s.icloud, ReadICloudSettings(s.settings),
                                    ReadNetworkSettings(s.settings), s.options.user);
    if (s.options.user.isEmpty() || s.icloud->Password().isEmpty())
        throw UsageError{QStringLiteral("iCloud needs --user and the password in MRBY_PASSWORD")};
    s.icloud->GetiCloudAddressbookURL();
    // All contacts are loaded here, which is why SignInCommand can report ContactCount right after
    // signing in.
    s.icloud->LoadAllContacts();
}

void SignIn(Session& s) {
    if (s.options.provider == u"google")
        SignInToGoogle(s);
    else
        SignInToiCloud(s);
}

// Must follow SignIn: with no Google client it reads from icloud, which only SignInToiCloud sets.
GroupList GroupsOf(Session& s) {
    GroupList list;
    if (s.google)
        GetEContacts(*s.google, list);
    else
        FilliCloudGroupList(*s.icloud, list);
    return list;
}

int SignInCommand(Session& s) {
    // Arguments are checked before signing in, so a wrong call never opens the browser or reaches
    // the network.
    if (!s.options.args.isEmpty()) throw UsageError{QStringLiteral("signin takes no arguments")};
    SignIn(s);
    if (s.google)
        out(s.signIn->Profile().Email);
    else
        out(QStringLiteral("%1\n%2 contacts").arg(s.icloud->UserName()).arg(s.icloud->ContactCount()));
    return Ok;
}

int GroupsCommand(Session& s) {
    if (!s.options.args.isEmpty()) throw UsageError{QStringLiteral("groups takes no arguments")};
    SignIn(s);
    for (const QString& entry : GroupsOf(s).Entries)
        out(entry);
    return Ok;
}

// The transfer's arguments are not checked here; RunCloudTransferCommand reads them after the
// sign-in and the group list.
int TransferCommand(Session& s, bool fromCloud) {
    SignIn(s);
    const GroupList list = GroupsOf(s);
    CloudCommandContext c;
    c.isGoogle = bool(s.google);
    c.google = s.google.get();
    c.icloud = s.icloud.get();
    c.groupEntries = list.Entries;
    c.groupIDs = list.GroupIDs;
    // Stays empty for iCloud, since signIn is only set by the Google sign-in.
    c.userEmail = s.signIn ? s.signIn->Profile().Email : QString();
    c.settings = &s.settings;
    // The store the wizard and the other tools use.
    c.defaultStorePath = QDir(UserDataFolder()).filePath(QStringLiteral("contacts.sqlite"));
    c.out = [](const QString& line) { out(line); };
    c.err = [](const QString& line) { err(line); };
    return RunCloudTransferCommand(fromCloud, s.options.args, c);
}

int Run(Options o) {
    Session s;
    s.options = std::move(o);
    s.settings.setFileName(s.options.config.isEmpty()
                               ? QDir(UserDataFolder()).filePath(QStringLiteral("config.xml"))
                               : s.options.config);
    // Each command signs in on its own, so an unknown command fails here before any network use.
    const QString& c = s.options.command;
    if (c == u"signin") return SignInCommand(s);
    if (c == u"groups") return GroupsCommand(s);
    if (c == u"from") return TransferCommand(s, true);
    if (c == u"to") return TransferCommand(s, false);
    throw UsageError{QStringLiteral("unknown command ") + c};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // QCoreApplication comes first because app.arguments() needs it; RunNetworkTool is given the
    // usage text and err along with the work to run.
    return RunNetworkTool(kUsage, err, [&] { return Run(ParseArguments(app.arguments())); });
}
