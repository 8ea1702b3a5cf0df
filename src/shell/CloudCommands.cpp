/*
 * Runs the "from" and "to" cloud commands. parse turns the option list into Options, and
 * RunCloudTransferCommand copies these and the caller's context into CloudTaskInputs, opens the
 * contact store session and hands the work to TransferFromCloud or TransferToCloud. A CommandHost
 * stands in for the wizard: it passes messages to context.err and keeps the result HTML, which
 * PlainResultText turns into plain text for context.out. Wrong usage surfaces as a UsageError and
 * ends as status 2 before any session exists; an Error thrown later ends as status 1.
 */
#include "shell/CloudCommands.h"

#include "cloud/CloudTransfer.h"
#include "outlook/ContactStore.h"
#include "platform/Errors.h"
#include "shell/Settings.h"

#include <QDate>
#include <QRegularExpression>

namespace mrby {
namespace {

// A type of its own, so that failures of the parse step can be caught apart from every other Error
// and mapped to exit status 2.
class UsageError : public Error {
public:
    using Error::Error;
};

// Prints messages as they come and keeps the result; never cancels.
class CommandHost : public TaskHost {
public:
    explicit CommandHost(const CloudCommandContext& context) : m_context(context) {}
    void showProgress(int) override {}
    void stepProgress() override {}
    void hideProgress() override {}
    void setResultText(const QString& html) override { resultText = html; }
    void setSubtitle(const QString&) override {}
    void showMessage(const QString& text) override {
        if (m_context.err) m_context.err(text);
    }
    bool checkpoint() override { return false; }

    QString resultText;

private:
    // Held by reference, so the host must not outlive the context; in RunCloudTransferCommand both
    // live for the one call.
    const CloudCommandContext& m_context;
};

// The has* flags record that an option was given, so an empty value such as --store "" still
// counts as given. from and to stay null dates unless they are given.
struct Options {
    QString group, folder, store, filter;
    bool hasGroup = false, hasFolder = false, hasStore = false, hasFilter = false;
    int duplicates = 0;
    QDate from, to;
};

// A well-formed but impossible day such as "2023-02-30" also gives an invalid QDate, and so the
// UsageError.
QDate readDay(const QString& option, const QString& text) {
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        throw UsageError(QStringLiteral("%1 wants a day as YYYY-MM-DD, not \"%2\".").arg(option, text));
    return day;
}

// Every option takes a value, so the list is read in name/value pairs. --duplicates is known only
// to "from", and --from, --to and --filter only to "to", so an option of the other direction falls
// through to "Unknown option".
Options parse(bool fromCloud, const QStringList& args) {
    Options o;
    bool hasFrom = false, hasTo = false, hasDuplicates = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& name = args[i];
        // A name at the end with no value, as in ["--group", "Family", "--folder"], fails here
        // with "--folder needs a value."
        if (i + 1 >= args.size()) throw UsageError(QStringLiteral("%1 needs a value.").arg(name));
        const QString& value = args[++i];
        auto once = [&](bool& seen) {
            if (seen) throw UsageError(QStringLiteral("%1 is given twice.").arg(name));
            seen = true;
        };
        if (name == QLatin1String("--group")) {
            once(o.hasGroup);
            o.group = value;
        } else if (name == QLatin1String("--folder")) {
            once(o.hasFolder);
            o.folder = value;
        } else if (name == QLatin1String("--store")) {
            once(o.hasStore);
            o.store = value;
        } else if (fromCloud && name == QLatin1String("--duplicates")) {
            once(hasDuplicates);
            // Only these exact texts pass, so "01" or " 1" are refused before toInt could read
            // them as 1.
            if (value != QLatin1String("0") && value != QLatin1String("1") && value != QLatin1String("2"))
                throw UsageError(QStringLiteral("--duplicates is 0, 1 or 2, not \"%1\".").arg(value));
            o.duplicates = value.toInt();
        } else if (!fromCloud && name == QLatin1String("--from")) {
            once(hasFrom);
            o.from = readDay(name, value);
        } else if (!fromCloud && name == QLatin1String("--to")) {
            once(hasTo);
            o.to = readDay(name, value);
        } else if (!fromCloud && name == QLatin1String("--filter")) {
            once(o.hasFilter);
            o.filter = value;
        } else {
            throw UsageError(QStringLiteral("Unknown option %1.").arg(name));
        }
    }
    if (hasFrom != hasTo) throw UsageError(QStringLiteral("--from and --to go together."));
    if (hasFrom && o.hasFilter) throw UsageError(QStringLiteral("Give either --from and --to or --filter."));
    return o;
}

// "//Personal Folders/Contacts" is the same folder as "\\Personal Folders\Contacts".
QString folderPath(const QString& text) {
    // Only a leading "//" switches the whole text to backslashes; "Personal Folders/Contacts"
    // without it is passed on unchanged.
    if (text.startsWith(QLatin1String("//"))) return QString(text).replace(u'/', u'\\');
    return text;
}

} // namespace

// Order matters. Breaks become newlines before the tags are removed, or a <br> would vanish
// without starting a line. &amp; is decoded last, so "&amp;lt;" ends as the text "&lt;" and not as
// "<".
QString PlainResultText(const QString& html) {
    QString text = html;
    static const QRegularExpression breaks(QStringLiteral("<\\s*(p|br)\\s*/?\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    text.replace(breaks, QStringLiteral("\n"));
    text.remove(tags);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// The exit status is 2 for wrong usage or an unknown group. It is 1 for an empty group list, a
// folder that did not open, or a thrown Error. It is 3 when some contacts failed, and 0 otherwise.
int RunCloudTransferCommand(bool fromCloud, const QStringList& args, const CloudCommandContext& context) {
    auto err = [&](const QString& text) {
        if (context.err) context.err(text);
    };
    Options o;
    try {
        o = parse(fromCloud, args);
    } catch (const UsageError& e) {
        err(e.message());
        return 2;
    }

    CloudTaskInputs inputs;
    inputs.IsGoogle = context.isGoogle;
    inputs.UserEmail = context.userEmail;
    inputs.GroupIDs = context.groupIDs;
    // Checked before the index is chosen, since even the default index 0 needs one entry.
    if (context.groupEntries.isEmpty()) {
        err(QStringLiteral("The account has no group to choose."));
        return 1;
    }
    // The group name must match an entry exactly; without --group the first entry is taken.
    inputs.GroupIndex = o.hasGroup ? int(context.groupEntries.indexOf(o.group)) : 0;
    if (inputs.GroupIndex < 0) {
        err(QStringLiteral("No group is named \"%1\"; the groups are: %2")
                .arg(o.group, context.groupEntries.join(QStringLiteral(", "))));
        return 2;
    }
    inputs.ComboBox1 = context.groupEntries[inputs.GroupIndex];
    inputs.ImportOptions = DuplicatesMode(o.duplicates);
    // parse makes --from and --to come together, so a valid from means a valid to. Both days start
    // at midnight.
    if (o.from.isValid()) {
        inputs.TimeLimitCheckBox = true;
        inputs.FromDate = QDateTime(o.from, QTime(0, 0));
        inputs.ToDate = QDateTime(o.to, QTime(0, 0));
    } else if (o.hasFilter) {
        inputs.TimeLimitCheckBox = true;
        inputs.SFilter = o.filter;
    }

    CommandHost host(context);
    try {
        const auto session = CreateSession(o.hasStore ? o.store : context.defaultStorePath);
        session->LogOn();
        // A folder given on the command line wins over the one stored by the wizard. With neither,
        // the folder fields stay empty.
        if (o.hasFolder) {
            inputs.FolderPathArgument = folderPath(o.folder);
        } else if (context.settings) {
            inputs.FolderEntryID = context.settings->readString(kFormPath, QStringLiteral("FolderEntryID"));
            inputs.FolderStoreID = context.settings->readString(kFormPath, QStringLiteral("FolderStoreID"));
        }
        // The folder as the wizard shows it, for the result text.
        try {
            // Only for display: a folder that cannot be found leaves Edit1 empty, and the runner
            // then reports that it cannot open the folder.
            const auto folder = !inputs.FolderPathArgument.isEmpty()
                                    ? session->GetFolderFromPath(inputs.FolderPathArgument)
                                    : session->GetFolderFromID(inputs.FolderEntryID, inputs.FolderStoreID);
            inputs.Edit1 = folder->FolderPath();
        } catch (const Error&) {
            // The runner says it cannot open the folder.
        }

        CloudServices services;
        services.session = session.get();
        services.google = context.google;
        services.icloud = context.icloud;
        services.log = err;
        const CloudTaskResult result =
            fromCloud ? TransferFromCloud(inputs, host, services) : TransferToCloud(inputs, host, services);
        // A run whose folder did not open prints no result text and ends with status 1.
        if (!result.folderOpened) return 1;
        if (context.out) context.out(PlainResultText(host.resultText));
        return result.failures.isEmpty() ? 0 : 3;
    } catch (const Error& e) {
        // A run that failed after it began still shows what it did.
        if (!host.resultText.isEmpty() && context.out) context.out(PlainResultText(host.resultText));
        err(e.message());
        return 1;
    }
}

} // namespace mrby
