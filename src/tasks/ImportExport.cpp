#include "tasks/ImportExport.h"

#include "outlook/ContactStore.h"
#include "outlook/ContactsByName.h"
#include "platform/Errors.h"
#include "platform/RawFile.h"
#include "platform/TextCodec.h"
#include "tasks/SplitCombine.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace mrby {
namespace {

const QString kContactClass = QStringLiteral("IPM.Contact");
const QString kWorkFolderMark = QStringLiteral(".mrby-work");
// A work folder older than this was left by a run that was killed: a running import or export
// changes its folder with every contact.
constexpr qint64 kStaleWorkFolderSeconds = 24 * 3600;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Keeps the window alive but does not stop: the joining of what an export saved before the user
// cancelled it still runs to its end, so the cancelled export leaves a whole file.
class NoCancel : public ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    bool checkpoint() override {
        m_host.checkpoint();
        return false;
    }
};

// The folder the work files of one run live in; removed with everything in it when the run ends,
// however it ends. It is made new and private to the user: contacts are personal, and the temporary
// folder is shared with every other program.
class WorkFolder {
public:
    WorkFolder() {
        RemoveStaleWorkFolders(QDir::tempPath());
        for (int attempt = 0;; ++attempt) {
            m_path = QDir(QDir::tempPath()).filePath(NewWorkFolderName());
            try {
                raw::CreatePrivateFolder(m_path);
                // Marks it as ours, so that only our own folders are ever cleared away later.
                raw::WriteFileReplacing(m_path + QLatin1Char('/') + kWorkFolderMark, {},
                                        raw::Durability::NoSync);
                break;
            } catch (const FileError& e) {
                if (attempt >= 3 || !QFileInfo::exists(m_path))
                    throw FileError(QStringLiteral("Cannot create the work folder \"%1\": %2")
                                        .arg(native(m_path), e.message()));
            }
        }
        m_created = true;
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { remove(); }

    const QString& path() const { return m_path; }

    void remove() {
        if (!m_created) return;
        m_created = false;
        QDir(m_path).removeRecursively();
    }

private:
    QString m_path;
    bool m_created = false;
};

// Why an item did not arrive, from whatever stopped it.
QString reasonOf(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Error*>(&e)) return ours->message();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return QStringLiteral("Not enough memory.");
    return QString::fromLocal8Bit(e.what());
}

// Either the folder named by the command line's folder path, or the stored one; nullptr when neither
// can be opened.
std::shared_ptr<IRDOFolder> openFolder(const TaskInputs& inputs, IRDOSession* session, QString& error) {
    if (!session) return nullptr;
    try {
        if (!inputs.FolderPathArgument.isEmpty())
            return session->GetFolderFromPath(inputs.FolderPathArgument);
        // A folder path given once on the command line is stored in place of the entry ID; it still
        // names the folder at the next run.
        if (inputs.FolderEntryID.startsWith(QLatin1String("\\\\")))
            return session->GetFolderFromPath(inputs.FolderEntryID);
        return session->GetFolderFromID(inputs.FolderEntryID, inputs.FolderStoreID);
    } catch (const Error& e) {
        error = e.message();
        return nullptr;
    }
}

// The folder of an import or export, noted in the result; nullptr after the host was told why it
// cannot be opened (the store's reason, then the task's message).
std::shared_ptr<IRDOFolder> openTaskFolder(const TaskInputs& inputs, IRDOSession* session, TaskHost& host,
                                           FileTaskResult& result) {
    auto folder = openFolder(inputs, session, result.folderError);
    if (!folder) {
        host.folderUnavailableReason(result.folderError);
        host.showMessage(QString::fromUtf16(kFolderUnavailableMessage));
        return nullptr;
    }
    result.folderOpened = true;
    return folder;
}

// --- The work files as text ---------------------------------------------------------------------
// A work file is read the way the platform's text loader reads a list of lines: a byte-order mark
// chooses its encoding, without one (always so for the split's files) the ANSI code page does. The
// store takes the result in the same encoding, every line followed by CR LF. With a single-byte code
// page the bytes nobody changed therefore go on exactly as they were read, UTF-8 sequences included.
// (A file is read once, the clean-up and replacements then work on that text, and the store takes it
// from memory: writing it between the steps and reading it again would give the same bytes.)

// Makes every line end in CR LF and takes from every line that begins with "item" everything up to
// its first "." (Apple's item1.TEL...). The split writes CR LF already, so the text mostly shrinks or
// stays, and then it is rewritten where it is: a copy of a card with one huge value would double what
// the import holds.
void normalizeLines(QString& text) {
    // Calls f(start, from, eol, next) for each line: its start, where its kept text starts, its end,
    // and the start of the next line.
    const auto forEachLine = [](const char16_t* p, const char16_t* end, auto&& f) {
        while (p < end) {
            const char16_t* eol = p;
            while (eol < end && *eol != u'\r' && *eol != u'\n')
                ++eol;
            const char16_t* from = p;
            if (eol - p >= 4 && p[0] == u'i' && p[1] == u't' && p[2] == u'e' && p[3] == u'm') {
                const char16_t* dot = std::find(p + 4, eol, u'.');
                if (dot != eol) from = dot + 1;
            }
            const char16_t* next = eol;
            if (next < end) next += (*next == u'\r' && next + 1 < end && next[1] == u'\n') ? 2 : 1;
            f(p, from, eol, next);
            p = next;
        }
    };
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    qsizetype size = 0;     // of the new text
    bool changed = false;   // in any way
    bool overtakes = false; // the new text would run ahead of the old one somewhere
    forEachLine(begin, end,
                [&](const char16_t* p, const char16_t* from, const char16_t* eol, const char16_t* next) {
                    size += (eol - from) + 2;
                    if (from != p || next != eol + 2 || *eol != u'\r') changed = true;
                    if (size > next - begin) overtakes = true;
                });
    if (!changed) return;
    if (overtakes) {
        QString out(size, Qt::Uninitialized);
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        forEachLine(begin, end,
                    [&](const char16_t*, const char16_t* from, const char16_t* eol, const char16_t*) {
                        o = std::copy(from, eol, o);
                        *o++ = u'\r';
                        *o++ = u'\n';
                    });
        text = std::move(out);
        return;
    }
    // Each line is written no further on than it was read from.
    char16_t* const data = reinterpret_cast<char16_t*>(text.data());
    char16_t* o = data;
    forEachLine(data, data + text.size(),
                [&](const char16_t*, const char16_t* from, const char16_t* eol, const char16_t*) {
                    std::memmove(o, from, std::size_t(eol - from) * sizeof(char16_t));
                    o += eol - from;
                    *o++ = u'\r';
                    *o++ = u'\n';
                });
    text.truncate(size);
}

// Whether the text of these bytes, read as UTF-8, would come out of the line rewrite, the clean-up
// and the replacements (their texts to find in UTF-8) exactly as it went in: every line ends in
// CR LF, none begins with a group prefix ("item....") or holds the lead of a misread no-break space,
// and nothing is to be found.
bool unchangedAsUtf8(QByteArrayView bytes, const QList<QByteArray>& finds) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!eol || eol == p || eol[-1] != '\r') return false; // a last line without its end, or LF alone
        if (std::memchr(p, '\r', std::size_t(eol - 1 - p))) return false; // CR alone
        const QByteArrayView line(p, eol - 1 - p);
        if (line.startsWith("item") && line.indexOf('.') >= 4) return false;
        p = eol + 1;
    }
    // U+00C2, U+00C3 and U+0106, with which every misread no-break space begins (see cleanUp).
    for (const char* lead : {"\xC3\x82", "\xC3\x83", "\xC4\x86"})
        if (bytes.indexOf(QByteArrayView(lead, 2)) >= 0) return false;
    for (const QByteArray& find : finds)
        if (bytes.indexOf(find) >= 0) return false;
    return true;
}

// The text of a work file, read once; the clean-up and the replacements work on it in turn. A file
// whose text none of them would change (most are, as the split writes them, when the ANSI code page
// is UTF-8) is never decoded: its bytes go on as they are.
class WorkText {
public:
    // `finds`: the texts the replacements will look for, in UTF-8.
    WorkText(const QString& path, const QList<QByteArray>& finds) {
        QByteArray original = raw::ReadWholeFile(path);
        m_bom = text::detectBom(original);
        if (m_bom == text::Bom::None && text::ansiIsUtf8() && text::isValidUtf8(original) &&
            unchangedAsUtf8(original, finds)) {
            m_bytes = std::move(original);
            return;
        }
        const QByteArrayView body = QByteArrayView(original).sliced(text::bomLength(m_bom));
        text =
            m_bom == text::Bom::None ? text::fromAnsi(body) : text::decode(body, text::encodingOfBom(m_bom));
        original = QByteArray(); // held once, not twice, while the lines are rewritten
        normalizeLines(text);
        m_decoded = true;
    }

    // False when the text needs no work and was not decoded; `text` is empty then.
    bool decoded() const { return m_decoded; }

    // The text in the encoding it was read with, as its file would hold it written back. The text is
    // given up on the way.
    QByteArray takeBytes() {
        if (!m_decoded) return std::move(m_bytes);
        QByteArray bytes =
            m_bom == text::Bom::None ? text::toAnsi(text) : text::encode(text, text::encodingOfBom(m_bom));
        text = QString();
        if (m_bom != text::Bom::None) bytes.prepend(text::bomBytes(m_bom));
        return bytes;
    }

    QString text; // the lines, each followed by CR LF

private:
    text::Bom m_bom = text::Bom::None;
    bool m_decoded = false;
    QByteArray m_bytes; // as read, when not decoded
};

// How the UTF-8 bytes of a no-break space read when a program decodes them one by one with an ANSI
// code page: once (C2 A0) or twice encoded (C3 82 C2 A0) under windows-1257 or windows-1252, or the
// start of such a sequence followed by a space. Each becomes a plain space. Applied in this order.
void cleanUp(QString& text) {
    static const QString rows[] = {
        QString::fromUtf16(u"\u0106\u201A\u0100\u00A0"),
        QString::fromUtf16(u"\u00C3\u201A\u0020"),
        QString::fromUtf16(u"\u00C2\u00A0"),
    };
    static const QString space = QStringLiteral(" ");
    // Each begins with one of three letters that most files never hold; one look saves three searches.
    const auto lead = [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x00C2 && (u == 0x00C2 || u == 0x00C3 || u == 0x0106);
    };
    if (std::none_of(text.cbegin(), text.cend(), lead)) return;
    for (const QString& find : rows)
        text.replace(find, space, Qt::CaseSensitive);
}

QString withSeparator(const QString& folder) {
    if (folder.isEmpty() || folder.endsWith(u'/') || folder.endsWith(QDir::separator())) return folder;
    return folder + QDir::separator();
}

// Per-contact export names: the first free name of each series, found without testing the names
// this run has already taken again and again (ten thousand contacts without a name would otherwise
// take fifty million look-ups).
class UniqueNames {
public:
    QString make(const QString& name) {
        if (!QFileInfo::exists(name)) return name;
        auto [stem, extension] = splitExtension(name);
        int& n = m_next[name];
        if (n < 2) n = 2;
        for (;; ++n) {
            QString candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
            if (!QFileInfo::exists(candidate)) return candidate;
        }
    }

    static std::pair<QString, QString> splitExtension(const QString& name) {
        qsizetype start = 0;
        for (qsizetype i = name.size() - 1; i >= 0; --i) {
            const QChar c = name[i];
            if (c == u'/' || c == u'\\' || c == u':') {
                start = i + 1;
                break;
            }
        }
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < start) return {name, QString()};
        return {name.left(dot), name.mid(dot)};
    }

private:
    QHash<QString, int> m_next;
};

} // namespace

void RemoveStaleWorkFolders(const QString& tempFolder) {
    static const QRegularExpression nameForm(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kStaleWorkFolderSeconds);
    QDirIterator it(tempFolder, {QStringLiteral("{*}")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !nameForm.match(info.fileName()).hasMatch()) continue;
        if (!QFileInfo(info.filePath() + QLatin1Char('/') + kWorkFolderMark).isFile()) continue;
        if (info.lastModified().toUTC() >= before) continue;
#ifdef Q_OS_UNIX
        if (info.ownerId() != ::getuid()) continue;
#endif
        QDir(info.filePath()).removeRecursively();
    }
}

QString NewWorkFolderName() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

QString MakeValidFileName(const QString& text, const QString& replacement) {
    QString result = text;
    for (QChar c : {u':', u'/', u'*', u'\\', u'?', u'>', u'<', u'|', u'&', u'"'})
        result.replace(c, replacement);
    return result;
}

QString MakeUniqueFileName(const QString& name) {
    if (!QFileInfo::exists(name)) return name;
    const auto [stem, extension] = UniqueNames::splitExtension(name);
    for (int n = 2;; ++n) {
        QString candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

QString ExportDateFilter(const QDate& from, const QDate& to) {
    const QString format = QStringLiteral("yyyy-MM-dd");
    return QStringLiteral("LastModificationTime >= '") + from.toString(format) +
           QStringLiteral("' and LastModificationTime <= '") + to.toString(format) + QStringLiteral("'");
}

FileTaskResult ImportVCardFiles(const TaskInputs& inputs, TaskHost& realHost, IRDOSession* session) {
    FileTaskResult result;
    CancelLatch host(realHost);
    const auto folder = openTaskFolder(inputs, session, host, result);
    if (!folder) return result;

    std::optional<WorkFolder> work;
    RunWithClosingSteps(
        [&] {
            const auto items = folder->Items();
            const DuplicatesMode mode = inputs.ImportOptions;
            ContactsByName existing;
            if (mode == DuplicatesMode::Replace || mode == DuplicatesMode::Keep) existing.scan(*items);

            // Cut every file into one file per contact. A file that cannot be split keeps the
            // contacts cut from it before the error; a cancel ends the whole import.
            const QStringList sources = FindVCardFiles(inputs.Edit2);
            work.emplace();
            const QString target = work->path() + QLatin1Char('/');
            const QDir targetDir(target);
            // The split numbers the files of each source from 1 without gaps, so the work folder is
            // known by those numbers, and no list of all its files needs to be kept.
            struct SplitFiles {
                QString prefix;
                int count;
                QString source;
            };
            std::vector<SplitFiles> split;
            qint64 total = 0;
            for (const QString& source : sources) {
                if (host.checkpoint()) return;
                // Named as the split names them.
                SplitFiles made{targetDir.filePath(QFileInfo(source).fileName() + QLatin1Char('.')), 0,
                                source};
                try {
                    made.count = SplitVCardFile(source, target, inputs.EncodingImp, host);
                } catch (const std::exception& e) {
                    // What was cut out before the error stays.
                    while (QFileInfo::exists(made.prefix + QString::number(made.count + 1) +
                                             QStringLiteral(".vcf")))
                        ++made.count;
                    host.notArrived(
                        made.count > 0
                            ? QStringLiteral("\"%1\" was read only as far as contact %2: %3")
                                  .arg(native(source))
                                  .arg(made.count)
                                  .arg(reasonOf(e))
                            : QStringLiteral("\"%1\" was not imported: %2").arg(native(source), reasonOf(e)));
                }
                if (host.cancelled()) return;
                if (made.count > 0) {
                    total += made.count;
                    split.push_back(std::move(made));
                }
            }

            host.setResultText(QStringLiteral("Importing vCards..."));
            host.showProgress(int(std::min<qint64>(total, std::numeric_limits<int>::max())));

            QStringList memo2 = inputs.Memo2;
            bool memo2Padded = false;
            QList<QByteArray> finds; // of the replacements, in UTF-8
            if (inputs.CheckBox1)
                for (const QString& find : inputs.Memo1)
                    if (!find.isEmpty()) finds.push_back(text::toUtf8(find));
            const QString storeId = folder->StoreID();
            // Committed every few hundred contacts instead of one by one; a cancel commits what was
            // imported until then.
            StoreBatch batch(*session);
            for (const SplitFiles& files : split) {
                for (int n = 1; n <= files.count; ++n) {
                    if (host.checkpoint()) return;
                    const QString file = files.prefix + QString::number(n) + QStringLiteral(".vcf");
                    try {
                        WorkText w(file, finds);
                        const auto item = ContactView(items->Add(kContactClass));
                        if (inputs.CheckBox1 && !memo2Padded) {
                            while (memo2.size() < inputs.Memo1.size())
                                memo2.append(QString());
                            memo2Padded = true;
                            host.setMemo2(memo2);
                        }
                        if (w.decoded()) {
                            cleanUp(w.text);
                            if (inputs.CheckBox1)
                                for (qsizetype k = 0; k < inputs.Memo1.size(); ++k)
                                    if (!inputs.Memo1[k].isEmpty())
                                        w.text.replace(inputs.Memo1[k], memo2[k], Qt::CaseSensitive);
                        }
                        item->ImportData(w.takeBytes(), olVCard);
                        item->Save();

                        if (mode == DuplicatesMode::Replace) {
                            const QString name = item->FullName();
                            const QString entryId = existing.next(name);
                            if (!entryId.isEmpty()) {
                                session->GetMessageFromID(entryId, storeId)->Delete(dfMoveToDeletedItems);
                                existing.replaced(name);
                            }
                        } else if (mode == DuplicatesMode::Keep) {
                            if (existing.contains(item->FullName())) item->Delete(dfMoveToDeletedItems);
                        }
                        host.stepProgress();
                        ++result.count;
                        batch.saved();
                        // What the store's reader left out of it (a line that was no property) did not
                        // arrive: each is named.
                        for (const QString& note : item->ImportNotes())
                            host.notArrived(QStringLiteral("Contact %1 of \"%2\" was imported, but its %3")
                                                .arg(n)
                                                .arg(native(files.source), note));
                    } catch (const std::exception& e) {
                        // This contact is skipped (a huge one that memory cannot hold included); the
                        // others go on.
                        host.notArrived(QStringLiteral("Contact %1 of \"%2\" was not imported: %3")
                                            .arg(n)
                                            .arg(native(files.source), reasonOf(e)));
                    }
                    // Done with: removed before the system writes it out, and the work folder stays small.
                    raw::RemoveFile(file);
                }
            }
            batch.end();
        },
        [&] {
            ShowTaskCompleted(host, QString::number(result.count) +
                                        QStringLiteral(" vCards imported to <b>") +
                                        inputs.Edit1.toHtmlEscaped() + QStringLiteral("</b>."));
            host.hideProgress();
            if (work) work->remove();
        });
    return result;
}

FileTaskResult ExportVCardFiles(const TaskInputs& inputs, TaskHost& realHost, IRDOSession* session) {
    FileTaskResult result;
    CancelLatch host(realHost);
    const auto folder = openTaskFolder(inputs, session, host, result);
    if (!folder) return result;

    std::optional<WorkFolder> work;
    int visited = 0;
    bool outputReady = false;
    // The reason the first item could not be saved: when none could (a full disk), the joined file
    // would hold nothing and replace an earlier one.
    QString firstFailure;
    RunWithClosingSteps(
        [&] {
            work.emplace();
            if (inputs.Edit2.isEmpty())
                throw FileError(QStringLiteral("No folder for the vCard files was given."));
            // The wizard makes the folder before it runs a task; a command line may name a new one.
            if (!QFileInfo(inputs.Edit2).isDir() && !QDir().mkpath(inputs.Edit2))
                throw FileError(QStringLiteral("Cannot create the folder \"%1\".").arg(native(inputs.Edit2)));
            outputReady = true;

            auto items = folder->Items();
            if (inputs.TimeLimitCheckBox) {
                items->Sort(QStringLiteral("LastModificationTime"), false);
                items = items->Restrict(inputs.SFilter.isEmpty()
                                            ? ExportDateFilter(inputs.FromDate.toLocalTime().date(),
                                                               inputs.ToDate.toLocalTime().date())
                                            : inputs.SFilter);
            }
            const int count = items->Count();
            host.setResultText(QStringLiteral("Exporting vCards..."));
            host.showProgress(count);

            const QString outFolder = withSeparator(inputs.Edit2);
            const QString workPrefix = work->path() + QLatin1Char('/');
            UniqueNames names;

            for (int i = 1; i <= count; ++i) {
                if (host.checkpoint()) break;
                visited = i;
                QString itemName;
                try {
                    const auto item = items->Item(i);
                    if (item->MessageClass().contains(kContactClass)) {
                        if (inputs.OneFileCheckBox) {
                            item->SaveAs(workPrefix + QString::number(i) + QStringLiteral(".vcf"), olVCard);
                        } else {
                            itemName = ContactView(item)->FullName();
                            item->SaveAs(names.make(outFolder +
                                                    MakeValidFileName(itemName, QStringLiteral("_")) +
                                                    QStringLiteral(".vcf")),
                                         olVCard);
                        }
                    }
                    host.stepProgress();
                    ++result.count;
                } catch (const std::exception& e) {
                    // Nothing is written for this item; the others go on.
                    if (firstFailure.isEmpty()) firstFailure = reasonOf(e);
                    host.notArrived((itemName.isEmpty()
                                         ? QStringLiteral("Item %1").arg(i)
                                         : QStringLiteral("\"%1\" (item %2)").arg(itemName).arg(i)) +
                                    QStringLiteral(" was not exported: ") + reasonOf(e));
                }
            }
        },
        [&] {
            RunWithClosingSteps(
                [&] {
                    if (!inputs.OneFileCheckBox || !outputReady) return;
                    if (result.count == 0 && !firstFailure.isEmpty())
                        throw FileError(
                            QStringLiteral("No contact could be exported, so no file was written: %1")
                                .arg(firstFailure));
                    const QString name = folder->Name();
                    // The name goes into the file name unchanged; a separator in it would lead the file
                    // somewhere else than the chosen folder.
                    if (name.contains(u'/') || name.contains(u'\\'))
                        throw FileError(
                            QStringLiteral("The folder name \"%1\" cannot be part of a file name.")
                                .arg(name));
                    result.combinedFile =
                        withSeparator(inputs.Edit2) + name + QStringLiteral(" (%1 items).vcf").arg(visited);
                    // The store writes its vCards in UTF-8, so they are read back that way whatever the
                    // choice: read with a single-byte code page they would come out encoded twice, and
                    // as UTF-16 ("Unicode") they would be unreadable.
                    const int encoding = EncodingUtf8;
                    if (host.cancelled()) {
                        NoCancel finishing(realHost);
                        CombineVCardFiles(result.combinedFile, work->path(), encoding, finishing);
                    } else {
                        CombineVCardFiles(result.combinedFile, work->path(), encoding, host);
                    }
                },
                [&] {
                    ShowTaskCompleted(host, QString::number(result.count) +
                                                QStringLiteral(" contacts exported to <b>") +
                                                inputs.Edit2.toHtmlEscaped() + QStringLiteral("</b>."));
                    host.hideProgress();
                    if (work) {
                        // The names are known: removing them by name spares a look at each file.
                        if (inputs.OneFileCheckBox)
                            for (int i = 1; i <= visited; ++i)
                                raw::RemoveFile(work->path() + QLatin1Char('/') + QString::number(i) +
                                                QStringLiteral(".vcf"));
                        work->remove();
                    }
                });
        });
    return result;
}

} // namespace mrby
