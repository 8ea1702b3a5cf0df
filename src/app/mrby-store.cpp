// mrby-store: look into and manage the embedded contact store from the command line.

#include "carddav/vcard/VCardFile.h"
#include "outlook/ContactStore.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

using namespace mrby;

// Printed to standard output for -h or --help and to standard error after a usage error. The
// backslashes are doubled for C++, so the folder example reads \\Personal Folders\Contacts\Friends
// when shown.
const char* const kUsage =
    "Usage: mrby-store [--store FILE] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  folders                                 the tree of stores and folders, with paths and entry IDs\n"
    "  mkdir PATH                              create a folder, e.g. '\\\\Personal "
    "Folders\\Contacts\\Friends'\n"
    "  rmdir PATH                              delete an empty folder\n"
    "  list PATH [--filter TEXT] [--sort-modified]\n"
    "                                          entry ID, message class, full name, last modified (UTC)\n"
    "  show ENTRYID                            the item as a vCard\n"
    "  import PATH FILE...                     import vCard files into new items, one per card\n"
    "  delete ENTRYID                          move the item to Deleted Items; there, delete it for good\n"
    "\n"
    "PATH is a folder path such as '\\\\Personal Folders\\Contacts'; '//Personal Folders/Contacts' works "
    "too.\n"
    "--store FILE uses another store than the user's (created when missing).\n";

// Exit statuses returned by main. Usage is for bad command lines. Failed is for errors thrown as
// mrby::Error or std::exception. Incomplete is for an import where any card failed, including one
// where every card failed.
enum Exit { Ok = 0, Failed = 1, Usage = 2, Incomplete = 3 };

// Standard output that cannot take what we write (a full disk, a closed pipe) fails the command:
// output that was asked for and lost is no success.
void checkOutput() {
    // fflush can succeed while an earlier buffered fwrite has already set the stream's error flag,
    // so both are checked. errno is read right after the failing call so the message matches it.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw FileError(QStringLiteral("Cannot write to standard output: %1.").arg(qt_error_string(errno)));
}

void writeOut(const QByteArray& bytes) {
    // A short write sets the stream's error flag, so checkOutput throws at once rather than
    // letting the command run on with its output lost.
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size()))
        checkOutput();
}

void out(const QString& text) {
    // Output is converted to the codec's ANSI form, the same form err uses for standard error.
    writeOut(text::toAnsi(text));
}

void err(const QString& text) {
    QByteArray bytes = text::toAnsi(QStringLiteral("mrby-store: ") + text + QLatin1Char('\n'));
    // Writes to standard error are not checked, since no other channel is left to report a failure
    // on.
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

// The files to import for one file named on the command line: itself when it holds at most one card,
// else one file per card, written into work.
QStringList cardFiles(const QString& path, std::optional<QTemporaryDir>& work) {
    QFile file(path);
    // Splitting is only an optimisation here, so any trouble reading the file leaves it whole.
    if (!file.open(QIODevice::ReadOnly)) return {path}; // the import says what is wrong with it
    std::vector<QByteArray> cards;
    try {
        VCardFileReader reader(file);
        QByteArrayView card;
        // Next yields each card's bytes in turn. KnownUtf8 is asked per card, so each card gets
        // its mark on its own.
        while (reader.Next(card)) {
            // A mark that said UTF-8 (or UTF-16, now UTF-8) still says so in the card's own file.
            cards.push_back(reader.KnownUtf8() ? text::bomBytes(text::Bom::Utf8) + card.toByteArray()
                                               : card.toByteArray());
        }
    } catch (const Error&) {
        // A file the reader rejects is passed on whole, so the import's own error reports it.
        return {path};
    }
    // With zero or one card, the named file itself is imported and no temporary folder is made.
    if (cards.size() <= 1) return {path};
    // Made only for such a file: most files hold one card, and a folder made and removed for each
    // would cost more than its import.
    work.emplace();
    // The folder lives as long as the caller's optional, so the caller must keep it until every
    // returned path has been imported.
    if (!work->isValid()) throw FileError(QStringLiteral("Cannot create a temporary folder."));
    QStringList files;
    // Part files are numbered from 1. For example, three cards give card1.vcf, card2.vcf and
    // card3.vcf.
    for (std::size_t k = 0; k < cards.size(); ++k) {
        QFile part(work->filePath(QStringLiteral("card%1.vcf").arg(k + 1)));
        // A failed open, a short write or a failed flush aborts the whole command with a
        // FileError, rather than importing a partial card.
        if (!part.open(QIODevice::WriteOnly) || part.write(cards[k]) != cards[k].size() || !part.flush())
            throw FileError(QStringLiteral("Cannot write \"%1\".").arg(part.fileName()));
        files << part.fileName();
    }
    return files;
}

// Thrown for malformed command lines. main prints its message and then the usage text, and exits
// with Usage.
struct UsageError {
    QString message;
};

// On Windows the store lives under APPDATA. Elsewhere it lives under XDG_CONFIG_HOME, or under
// ~/.config when that variable is unset or empty.
QString defaultStorePath() {
#ifdef Q_OS_WIN
    QString base = qEnvironmentVariable("APPDATA");
#else
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
#endif
    return QDir(base).filePath(QStringLiteral("Brisel/Marrowby/contacts.sqlite"));
}

// "//Store/Folder" is easier to type in a shell than the backslash form.
QString folderPathArgument(const QString& arg) {
    // Every slash is replaced, so //Personal Folders/Contacts becomes \\Personal Folders\Contacts.
    // An argument that does not start with two slashes is passed on unchanged.
    if (arg.startsWith(QLatin1String("//"))) return QString(arg).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return arg;
}

QString isoUtc(const QDateTime& t) {
    // An invalid time prints as an empty field, which keeps the tab-separated columns aligned. A
    // valid time is converted to UTC and ends in a literal Z.
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")) : QString();
}

// Prints one line per folder, indented two spaces per level, then recurses depth-first so each
// folder's subfolders follow it directly.
void printFolder(IRDOFolder& folder, int depth) {
    out(QString(depth * 2, QLatin1Char(' ')) + folder.FolderPath() + QLatin1Char('\t') + folder.EntryID() +
        QStringLiteral("\t%1 items\n").arg(folder.Items()->Count()));
    for (const auto& child : folder.Folders())
        printFolder(*child, depth + 1);
}

// --store and the help flags may appear anywhere. Everything else keeps its order in rest, whose
// first entry is the command.
int run(const QStringList& args) {
    QString storePath;
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--store")) {
            // --store as the last argument has no file and is a usage error.
            if (i + 1 >= args.size()) throw UsageError{QStringLiteral("--store needs a file")};
            storePath = args[++i];
        } else if (a.startsWith(QLatin1String("--store="))) {
            // 8 is the length of "--store=", so --store=a.sqlite gives a.sqlite. An empty value
            // falls back to the default store below.
            storePath = a.mid(8);
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            // Help returns before any store is opened, even when a command was also given.
            out(QString::fromLatin1(kUsage));
            return Ok;
        } else {
            rest << a;
        }
    }
    if (rest.isEmpty()) throw UsageError{QStringLiteral("no command given")};
    const QString command = rest.takeFirst();
    // Only a minimum is checked, so extra arguments to mkdir, rmdir, show and delete are ignored.
    auto needArgs = [&](qsizetype n) {
        if (rest.size() < n) throw UsageError{QStringLiteral("%1 needs more arguments").arg(command)};
    };
    static const QStringList commands = {"folders", "mkdir", "rmdir", "list", "show", "import", "delete"};
    // Unknown commands are rejected before CreateSession, so a typo never opens or creates a
    // store.
    if (!commands.contains(command)) throw UsageError{QStringLiteral("unknown command \"%1\"").arg(command)};

    if (storePath.isEmpty()) storePath = defaultStorePath();
    auto session = CreateSession(storePath);
    session->LogOn();

    if (command == QLatin1String("folders")) {
        // A store's root folder itself is not printed; its subfolders start at depth 1.
        for (const auto& store : session->Stores()) {
            out(QStringLiteral("%1\tstore %2\n").arg(store->Name(), store->StoreID()));
            for (const auto& folder : store->RootFolder()->Folders())
                printFolder(*folder, 1);
        }
        return Ok;
    }
    if (command == QLatin1String("mkdir")) {
        needArgs(1);
        auto folder = session->CreateFolder(folderPathArgument(rest[0]));
        out(folder->FolderPath() + QLatin1Char('\t') + folder->EntryID() + QLatin1Char('\n'));
        return Ok;
    }
    if (command == QLatin1String("rmdir")) {
        needArgs(1);
        session->DeleteFolder(folderPathArgument(rest[0]));
        return Ok;
    }
    if (command == QLatin1String("list")) {
        needArgs(1);
        auto items = session->GetFolderFromPath(folderPathArgument(rest[0]))->Items();
        QString filterText;
        bool sortModified = false;
        // Options start at index 1, because rest[0] is the folder path. A --filter with no
        // following value falls through to the usage error.
        for (qsizetype i = 1; i < rest.size(); ++i) {
            if (rest[i] == QLatin1String("--filter") && i + 1 < rest.size())
                filterText = rest[++i];
            else if (rest[i].startsWith(QLatin1String("--filter=")))
                filterText = rest[i].mid(9);
            else if (rest[i] == QLatin1String("--sort-modified"))
                sortModified = true;
            else
                throw UsageError{QStringLiteral("list does not know \"%1\"").arg(rest[i])};
        }
        if (sortModified) items->Sort(QStringLiteral("LastModificationTime"), false);
        if (!filterText.isEmpty()) items = items->Restrict(filterText);
        const int count = items->Count();
        // Item indices are 1-based and run up to Count inclusive.
        for (int i = 1; i <= count; ++i) {
            auto item = items->Item(i);
            out(QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(item->EntryID(), item->MessageClass(), ContactView(item)->FullName(),
                         isoUtc(item->LastModificationTime())));
        }
        return Ok;
    }
    if (command == QLatin1String("show")) {
        needArgs(1);
        auto item = session->GetMessageFromID(rest[0]);
        // The vCard goes through a temporary file because SaveAs writes to a path. The folder and
        // its file are removed when work goes out of scope.
        QTemporaryDir work;
        if (!work.isValid()) throw FileError(QStringLiteral("Cannot create a temporary folder."));
        const QString file = work.filePath(QStringLiteral("item.vcf"));
        item->SaveAs(file, olVCard);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) throw FileError(QStringLiteral("Cannot read \"%1\".").arg(file));
        writeOut(f.readAll()); // the file's own UTF-8, byte for byte
        return Ok;
    }
    if (command == QLatin1String("import")) {
        needArgs(2);
        auto items = session->GetFolderFromPath(folderPathArgument(rest[0]))->Items();
        int failed = 0, total = 0;
        // Items are committed in batches; each line goes out once its item is committed, so that the
        // output of a run that is killed names exactly the items it left in the store.
        QString committed;
        // One batch spans every file. After each Save, batch.saved() tells whether a commit
        // happened, and only then are the collected lines printed.
        StoreBatch batch(*session);
        for (qsizetype i = 1; i < rest.size(); ++i) {
            // A file of several cards gives one item per card, each from a file of its own.
            std::optional<QTemporaryDir> work;
            // work is made anew for each named file, so one file's temporary folder is removed
            // before the next file is split.
            const QStringList files = cardFiles(rest[i], work);
            for (qsizetype k = 0; k < files.size(); ++k) {
                // For example, the second card of a three-card file x.vcf is named "x.vcf (card 2
                // of 3)".
                const QString name =
                    files.size() == 1
                        ? rest[i]
                        : QStringLiteral("%1 (card %2 of %3)").arg(rest[i]).arg(k + 1).arg(files.size());
                ++total;
                try {
                    // Each card becomes a new IPM.Contact item. A failure in Add, Import or Save
                    // skips only that card and counts it in failed.
                    auto item = items->Add(QStringLiteral("IPM.Contact"));
                    item->Import(files[k], olVCard);
                    item->Save();
                    committed += item->EntryID() + QLatin1Char('\t') + name + QLatin1Char('\n');
                    // Lines of the card that were no property were skipped; say which.
                    for (const QString& skipped : item->ImportNotes())
                        err(name + QStringLiteral(": ") + skipped);
                    if (batch.saved()) {
                        out(std::exchange(committed, QString()));
                        checkOutput();
                    }
                } catch (const FileError& e) {
                    if (std::ferror(stdout)) throw; // the output is gone: nobody would learn the IDs
                    // For a file of several cards, the card's name is put in front of the message
                    // so it says which card failed.
                    err(files.size() == 1 ? e.message() : name + QStringLiteral(": ") + e.message());
                    ++failed;
                } catch (const Error& e) {
                    err(files.size() == 1 ? e.message() : name + QStringLiteral(": ") + e.message());
                    ++failed;
                }
            }
        }
        // end commits whatever is still pending, and only then are the remaining lines printed.
        batch.end();
        out(committed);
        checkOutput();
        if (failed) err(QStringLiteral("%1 of %2 cards were not imported").arg(failed).arg(total));
        // For example, 2 failures out of 5 cards print "2 of 5 cards were not imported" and return
        // Incomplete.
        return failed ? Incomplete : Ok;
    }
    // delete
    needArgs(1);
    // delete is the only command left here, because every other command returned above.
    auto item = session->GetMessageFromID(rest[0]);
    bool inDeletedItems = false;
    // Whether the item sits in its own store's Deleted Items folder is decided before Delete runs,
    // since the move changes its parent.
    for (const auto& store : session->Stores())
        if (store->StoreID() == item->StoreID())
            inDeletedItems = store->DeletedItemsFolder()->EntryID() == item->Parent()->EntryID();
    // The same flag is passed in both cases. The printed message relies on an item already in
    // Deleted Items being removed for good, as the usage text says.
    item->Delete(dfMoveToDeletedItems);
    out(inDeletedItems ? QStringLiteral("deleted for good\n") : QStringLiteral("moved to Deleted Items\n"));
    return Ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // The program name is dropped, so run sees only the arguments.
    args.removeFirst();
    try {
        const int status = run(args);
        // Output is checked again after run, so data lost in the last buffer still fails the
        // command with Failed.
        checkOutput();
        return status;
    } catch (const UsageError& e) {
        err(e.message);
        // The usage text goes to standard error in its narrow form, without the ANSI conversion
        // err uses.
        std::fputs(kUsage, stderr);
        return Usage;
    } catch (const mrby::Error& e) {
        err(e.message());
        return Failed;
    } catch (const std::exception& e) {
        // what() is decoded as ANSI text, the reverse of the conversion used on output.
        err(mrby::text::fromAnsi(e.what()));
        return Failed;
    }
}
