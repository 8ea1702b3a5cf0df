// mrby-dav: a command-line CardDAV client over TCDAddressbook.

#include "carddav/client/CardDAV.h"
#include "platform/RawFile.h"
#include "platform/TextCodec.h"
#include "shell/NetworkSettings.h"
#include "shell/Settings.h"
#include "shell/ToolMain.h"
#include "shell/UserFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QUrl>

#include <cstdio>
#include <map>

namespace {

using namespace mrby;

const char* const kUsage =
    "Usage: mrby-dav [--user NAME] [--icloud] [--proxy TYPE://[USER@]HOST:PORT] [--ca-file FILE]\n"
    "                [--log FILE] [--config FILE] [URL] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  discover                the principal URL and the address-book home set URL, one a line\n"
    "  books                   display name, TAB, URL, TAB, CTag of each address book of the account\n"
    "  info                    whether URL is an address book, its CTag and display name\n"
    "  mkbook NAME             create an address book under the home set; prints its URL\n"
    "  rename NAME             rename the address book at URL\n"
    "  rmbook                  delete the address book at URL\n"
    "  pull DIR [--multiget [--workers N] [--per-request M]]\n"
    "                          write every contact of the address book at URL into DIR; prints the count\n"
    "  list                    href, TAB, ETag of each contact\n"
    "  push FILE... [--workers N]\n"
    "                          store every card of the files as a new contact; prints href, TAB, ETag\n"
    "  rm HREF...              delete contacts\n"
    "\n"
    "The password is read from MRBY_PASSWORD, a proxy password from MRBY_PROXY_PASSWORD.\n"
    "TYPE is http, socks4 or socks5. --icloud finds the iCloud address book (URL may then be left out).\n"
    "--config reads the <iCloud> and <Network> values from that config.xml (default: the user's).\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage, 3 done but some items failed (named on standard error).\n";

enum Exit { Ok = 0, Failed = 1, Usage = 2, Partial = 3 };

// No newline is added: callers end each line themselves, and nothing is flushed here.
void out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

void err(const QString& text) {
    // Unlike out, this goes through toAnsi and gets the tool's name before it and a newline after
    // it.
    const QByteArray bytes = text::toAnsi(QStringLiteral("mrby-dav: ") + text + QLatin1Char('\n'));
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

// Both limits count as valid; "0" with low 1, or "65" with high 64, is a usage error that names
// both bounds.
int ToNumber(const QString& text, const char* what, int low, int high) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        throw UsageError{
            QStringLiteral("%1 must be a number from %2 to %3").arg(QLatin1String(what)).arg(low).arg(high)};
    return v;
}

// "--proxy TYPE://[USER@]HOST:PORT" into the network values.
void ParseProxy(const QString& text, NetworkSettings& network) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 ||
        !(scheme == u"http" || scheme == u"socks4" || scheme == u"socks5"))
        throw UsageError{
            QStringLiteral("--proxy wants TYPE://[USER@]HOST:PORT with TYPE http, socks4 or socks5")};
    // A password written inside the address is refused rather than silently ignored.
    if (!url.password().isEmpty())
        throw UsageError{QStringLiteral("--proxy takes no password; set MRBY_PROXY_PASSWORD")};
    network.ProxyType = scheme;
    network.ProxyServer = url.host();
    network.ProxyPort = url.port();
    network.ProxyUsername = url.userName();
}

// The cards of a file: each from a BEGIN:VCARD line to its END:VCARD line.
QStringList SplitCards(const QString& text) {
    // Lines outside a BEGIN…END pair are dropped, and so is a card whose END:VCARD never comes.
    QStringList cards;
    QString current;
    bool inside = false;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        // The text is split on LF only, so a CR left at the end of a line from a CR LF file is
        // taken off here; every kept line is written back with CR LF.
        if (line.endsWith(u'\r')) line.chop(1);
        const QString head = line.trimmed().toUpper();
        // The comparison uses the trimmed, upper-cased line, so "begin:vcard " also starts a card.
        // A second BEGIN inside a card does not start a new one; it becomes part of the current
        // card.
        if (!inside && head == u"BEGIN:VCARD") {
            inside = true;
            current.clear();
        }
        if (inside) current += line + QStringLiteral("\r\n");
        if (inside && head == u"END:VCARD") {
            cards << current;
            inside = false;
        }
    }
    return cards;
}

// The file name a pulled contact gets: the last segment of its href, ".vcf" added when missing.
QString PulledFileName(const QString& href) {
    QString name = TCDAddressbook::ResourceFileName(href);
    // An empty name, "." or "..", a backslash or a NUL gives an empty result, which Pull reports
    // as a failure instead of writing a file.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'\\') || name.contains(QChar(0)))
        return {};
    // A name already ending in ".vcf" in any case, such as "a.VCF", is kept as it is; "abc"
    // becomes "abc.vcf".
    if (!name.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive)) name += QStringLiteral(".vcf");
    return name;
}

struct Options {
    QString user, url, caFile, log, config, proxy;
    bool icloud = false;
    // These flags let a value given on the command line, even an empty one, replace what
    // config.xml holds; an unused option leaves the setting alone.
    bool proxyGiven = false, caGiven = false, logGiven = false;
    QString command;
    QStringList args;
};

Options ParseArguments(const QStringList& argv) {
    Options o;
    // Starts at 1 to skip the program name.
    int i = 1;
    auto value = [&](const QString& name) {
        if (i + 1 >= argv.size()) throw UsageError{name + QStringLiteral(" needs a value")};
        return argv[++i];
    };
    // Options stop at the first argument without "--" that isn't "-h"; later options such as
    // pull's --multiget stay in args for the command.
    for (; i < argv.size(); ++i) {
        const QString& a = argv[i];
        if (a == u"--user")
            o.user = value(a);
        else if (a == u"--icloud")
            o.icloud = true;
        else if (a == u"--proxy") {
            o.proxy = value(a);
            o.proxyGiven = true;
        } else if (a == u"--ca-file") {
            o.caFile = value(a);
            o.caGiven = true;
        } else if (a == u"--log") {
            o.log = value(a);
            o.logGiven = true;
        } else if (a == u"--config")
            o.config = value(a);
        else if (a == u"--help" || a == u"-h")
            throw UsageError{};
        else if (a.startsWith(u"--"))
            throw UsageError{QStringLiteral("unknown option ") + a};
        else
            break;
    }
    // Only an argument containing "://" is taken as the URL, so "list" by itself is read as the
    // command, with no URL.
    if (i < argv.size() && argv[i].contains(QLatin1String("://"))) o.url = argv[i++];
    if (i >= argv.size()) throw UsageError{QStringLiteral("no command given")};
    o.command = argv[i++];
    for (; i < argv.size(); ++i)
        o.args << argv[i];
    // Checked last so that a missing command is reported first.
    if (o.url.isEmpty() && !o.icloud) throw UsageError{QStringLiteral("no URL given (or --icloud)")};
    return o;
}

class Tool {
public:
    explicit Tool(Options o) : m_o(std::move(o)) {}

    int Run() {
        Settings settings;
        // The settings file is read before the command-line overrides below, which therefore win.
        settings.setFileName(m_o.config.isEmpty()
                                 ? QDir(UserDataFolder()).filePath(QStringLiteral("config.xml"))
                                 : m_o.config);
        const ICloudSettings icloud = ReadICloudSettings(settings);
        NetworkSettings network = ReadNetworkSettings(settings);
        if (m_o.proxyGiven) ParseProxy(m_o.proxy, network);
        if (m_o.caGiven) network.CAFile = m_o.caFile;
        if (m_o.logGiven) network.TrafficLog = m_o.log;
        ConnectWithEnvironmentPasswords(m_book, icloud, network, m_o.user);
        // Set even when empty; StartAtICloudRoot and FindBook then put the iCloud address in its
        // place.
        m_book.SetBaseURL(m_o.url);

        const QString& c = m_o.command;
        if (c == u"discover") return Discover();
        if (c == u"books") return Books();
        if (c == u"info") return Info();
        if (c == u"mkbook") return MakeBook();
        if (c == u"rename") return Rename();
        if (c == u"rmbook") return RemoveBook();
        if (c == u"pull") return Pull();
        if (c == u"list") return List();
        if (c == u"push") return Push();
        if (c == u"rm") return Remove();
        throw UsageError{QStringLiteral("unknown command ") + c};
    }

private:
    void NoArguments() {
        if (!m_o.args.isEmpty()) throw UsageError{m_o.command + QStringLiteral(" takes no arguments")};
    }
    QString OneArgument(const char* what) {
        if (m_o.args.size() != 1)
            throw UsageError{m_o.command + QStringLiteral(" takes one ") + QLatin1String(what)};
        return m_o.args[0];
    }
    // With --icloud: the account's root (Basic from the first request) for discovery.
    void StartAtICloudRoot() {
        // Does nothing without --icloud. It keeps a URL given on the command line and only turns
        // on Basic credentials for the first request.
        if (!m_o.icloud) return;
        if (m_book.UserName().trimmed().isEmpty() || m_book.Password().trimmed().isEmpty())
            throw Error(QStringLiteral("Credentials not set"));
        m_book.HTTP().Settings().PreemptiveBasic = true;
        if (m_o.url.isEmpty()) m_book.SetBaseURL(m_book.iCloudContactsRoot);
    }
    // With --icloud and no URL: the iCloud address book.
    void FindBook() {
        // With --icloud and no URL the book is looked up; with --icloud and a URL that URL is used
        // with Basic from the start; without --icloud the URL set in Run stays.
        if (m_o.icloud && m_o.url.isEmpty()) {
            m_book.GetiCloudAddressbookURL();
            if (m_book.BaseURL().isEmpty()) throw Error(QStringLiteral("No iCloud address book was found"));
        } else if (m_o.icloud) {
            StartAtICloudRoot();
        }
    }

    int Discover() {
        NoArguments();
        StartAtICloudRoot();
        const QString principal = m_book.UserPrincipalURL();
        if (principal.isEmpty()) throw Error(QStringLiteral("The server named no principal"));
        const QString home = m_book.AddressbookHomeSetURL();
        out(principal + u'\n' + home + u'\n');
        return Ok;
    }

    int Books() {
        NoArguments();
        StartAtICloudRoot();
        // With --icloud the listing starts at the home set found at the account's root, not at the
        // base URL.
        if (m_o.icloud) {
            const QString home = m_book.AddressbookHomeSetURL();
            if (home.isEmpty()) throw Error(QStringLiteral("Address book home set not found"));
            m_book.SetBaseURL(home);
        }
        const QStringList books = m_book.GetAddressbooks();
        const QStringList tags = m_book.AddressbooksCTags();
        for (qsizetype i = 0; i < books.size(); ++i) {
            // Each entry reads "name=URL" and is split at its first '='. tags.value(i) gives an
            // empty CTag when there are fewer tags than books.
            const qsizetype eq = books[i].indexOf(u'=');
            out(books[i].left(eq) + u'\t' + books[i].mid(eq + 1) + u'\t' + tags.value(i) + u'\n');
        }
        return Ok;
    }

    int Info() {
        NoArguments();
        FindBook();
        const bool book = m_book.BaseURLIsAddressbook();
        out(QStringLiteral("url: %1\naddressbook: %2\n").arg(m_book.BaseURL(), book ? u"yes" : u"no"));
        if (book) {
            out(QStringLiteral("ctag: %1\n").arg(m_book.GetAddressbookCTag()));
            out(QStringLiteral("displayname: %1\n").arg(m_book.AddressbookDisplayName()));
        }
        return Ok;
    }

    int MakeBook() {
        const QString name = OneArgument("NAME");
        StartAtICloudRoot();
        m_book.CreateAddressbook(name);
        const QString line = m_book.Addressbooks().back();
        out(line.mid(name.size() + 1) + u'\n');
        return Ok;
    }

    int Rename() {
        const QString name = OneArgument("NAME");
        FindBook();
        m_book.RenameAddressbook(name);
        return Ok;
    }

    int RemoveBook() {
        NoArguments();
        if (m_o.url.isEmpty()) throw UsageError{QStringLiteral("rmbook needs the URL of the address book")};
        StartAtICloudRoot();
        m_book.DeleteAddressbook();
        return Ok;
    }

    int Pull() {
        QString dir;
        bool multiget = false;
        int workers = 4, perRequest = 100;
        for (qsizetype i = 0; i < m_o.args.size(); ++i) {
            const QString& a = m_o.args[i];
            // Steps i onto the value, so the loop then goes on after it.
            auto next = [&]() {
                if (i + 1 >= m_o.args.size()) throw UsageError{a + QStringLiteral(" needs a value")};
                return m_o.args[++i];
            };
            if (a == u"--multiget")
                multiget = true;
            else if (a == u"--workers")
                workers = ToNumber(next(), "--workers", 1, 64);
            else if (a == u"--per-request")
                perRequest = ToNumber(next(), "--per-request", 1, 65535);
            else if (a.startsWith(u"--"))
                throw UsageError{QStringLiteral("unknown option ") + a};
            else if (dir.isEmpty())
                dir = a;
            else
                throw UsageError{QStringLiteral("pull takes one folder")};
        }
        if (dir.isEmpty()) throw UsageError{QStringLiteral("pull needs a folder")};
        if (!QDir().mkpath(dir)) throw Error(QStringLiteral("The folder \"%1\" cannot be created").arg(dir));
        FindBook();

        QStringList failures;
        if (multiget) {
            // Without --multiget every card comes in one load; with it only the ETags are listed
            // first, each contact is marked, and then MultiGet fetches the cards.
            m_book.LoadContactsETags();
            for (int i = 0; i < m_book.ContactCount(); ++i)
                m_book.GetContact(i)->SetGetOnNextMultiget(true);
            m_book.MultiGet(quint16(workers), quint16(perRequest), {}, {});
        } else {
            m_book.LoadAllContacts();
        }
        // Taken before writing, so every contact in the book counts toward Finish, whether it is
        // written or not.
        const int asked = m_book.ContactCount();
        int written = 0;
        QSet<QString> names;
        for (int i = 0; i < m_book.ContactCount(); ++i) {
            TCDContact* c = m_book.GetContact(i);
            if (multiget && !c->Loaded()) {
                failures << c->HRef() + QStringLiteral(": not loaded (its request failed)");
                continue;
            }
            if (c->ETagOnly()) {
                failures << c->HRef() + QStringLiteral(": the server's answer held no card for it");
                continue;
            }
            const QString name = PulledFileName(c->HRef());
            if (name.isEmpty()) {
                failures << c->HRef() + QStringLiteral(": its name is no file name");
                continue;
            }
            // Names are compared in lower case, so "A.vcf" and "a.vcf" don't overwrite each other
            // where the file system ignores case; the second one is reported.
            if (names.contains(name.toLower())) {
                failures << c->HRef() + QStringLiteral(": another contact is already written as ") + name;
                continue;
            }
            names.insert(name.toLower());
            try {
                // A sync for each of thousands of cards would make a pull take minutes; a killed run
                // leaves every file whole or not there either way.
                raw::WriteFileReplacing(QDir(dir).filePath(name), c->vCard().toUtf8(),
                                        raw::Durability::NoSync);
            } catch (const Error& e) {
                failures << c->HRef() + QStringLiteral(": ") + e.message();
                continue;
            }
            ++written;
        }
        out(QString::number(written) + u'\n');
        return Finish(failures, written, asked);
    }

    int List() {
        NoArguments();
        FindBook();
        m_book.LoadContactsETags();
        for (int i = 0; i < m_book.ContactCount(); ++i) {
            TCDContact* c = m_book.GetContact(i);
            out(c->HRef() + u'\t' + c->ETag() + u'\n');
        }
        return Ok;
    }

    // Only --workers is an option here; every other argument not starting with "--" is a file.
    int Push() {
        QStringList files;
        int workers = 4;
        for (qsizetype i = 0; i < m_o.args.size(); ++i) {
            const QString& a = m_o.args[i];
            if (a == u"--workers") {
                if (i + 1 >= m_o.args.size()) throw UsageError{a + QStringLiteral(" needs a value")};
                workers = ToNumber(m_o.args[++i], "--workers", 1, 64);
            } else if (a.startsWith(u"--"))
                throw UsageError{QStringLiteral("unknown option ") + a};
            else
                files << a;
        }
        if (files.isEmpty()) throw UsageError{QStringLiteral("push needs at least one file")};
        FindBook();
        QStringList failures;
        std::map<TCDContact*, QString> origin; // where each card came from, for the messages
        int asked = 0;
        for (const QString& file : files) {
            QFile f(file);
            // A file that can't be opened, or holds no card, counts as one item asked for, so that
            // Finish can report it as a failure.
            if (!f.open(QIODevice::ReadOnly)) {
                failures << file + QStringLiteral(": ") + f.errorString();
                ++asked;
                continue;
            }
            const QStringList cards = SplitCards(QString::fromUtf8(f.readAll()));
            if (cards.isEmpty()) {
                failures << file + QStringLiteral(": no vCard in the file");
                ++asked;
            }
            for (qsizetype n = 0; n < cards.size(); ++n) {
                // Each card becomes a new contact in the book, and the origin map keeps its file,
                // its number in the file (from 1) and its UID for the messages.
                TCDContact* c = m_book.NewContact();
                c->SetvCard(cards[n]);
                c->SetStored(false); // always a creation: a card already on the server is refused
                c->Store(true);
                origin[c] = QStringLiteral("%1 card %2 (UID %3)").arg(file).arg(n + 1).arg(c->UID());
                ++asked;
            }
        }
        std::map<TCDContact*, QString> refused;
        // A refusal is recorded for its contact during the batch, and the loop below reads the map
        // afterwards.
        m_book.OnBatchStoreError = [&](TCDContact& c, const QString& message) { refused[&c] = message; };
        if (m_book.ContactCount() > 0) m_book.BatchStore(workers);
        int stored = 0;
        for (int i = 0; i < m_book.ContactCount(); ++i) {
            TCDContact* c = m_book.GetContact(i);
            auto r = refused.find(c);
            // A contact counts as failed when it was refused or is still waiting to be stored; the
            // message then comes from the refusal, else from StoreError, else it is reported as
            // cancelled.
            if (r != refused.end() || c->ToStore()) {
                failures << origin[c] + QStringLiteral(": ") +
                                (r != refused.end()           ? r->second
                                 : !c->StoreError().isEmpty() ? c->StoreError()
                                                              : QStringLiteral("not stored (cancelled)"));
                continue;
            }
            out(c->HRef() + u'\t' + c->ETag() + u'\n');
            ++stored;
        }
        return Finish(failures, stored, asked);
    }

    int Remove() {
        if (m_o.args.isEmpty()) throw UsageError{QStringLiteral("rm needs at least one href")};
        FindBook();
        QStringList failures;
        int done = 0;
        for (const QString& href : m_o.args) {
            // A contact made from the href alone is enough to delete it; nothing of the contact is
            // loaded first.
            TCDContact* c = m_book.NewContact();
            c->SetHRef(href);
            try {
                c->Delete(false);
                ++done;
            } catch (const Error& e) {
                failures << href + QStringLiteral(": ") + e.message();
            }
        }
        // Every href counts as one item asked for, so two hrefs of which one fails give exit
        // status 3.
        return Finish(failures, done, int(m_o.args.size()));
    }

    // Each failure is printed on standard error. The status is 0 with no failures, 3 when at least
    // one item was done, else 1; asked is not used in the choice.
    int Finish(const QStringList& failures, int done, int asked) {
        for (const QString& f : failures)
            err(f);
        if (failures.isEmpty()) return Ok;
        return done > 0 ? Partial : Failed;
    }

    Options m_o;
    TCDAddressbook m_book;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The Tool is built and run inside the lambda, so RunNetworkTool also receives anything
    // ParseArguments throws.
    return RunNetworkTool(kUsage, err, [&] { return Tool(ParseArguments(app.arguments())).Run(); });
}
