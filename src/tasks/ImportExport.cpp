#include "tasks/ImportExport.h"

#include "outlook/ContactStore.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "tasks/SplitCombine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <deque>
#include <exception>
#include <optional>

namespace mrby {
namespace {

const QString kContactClass = QStringLiteral("IPM.Contact");
const QString kCompleting = QStringLiteral("Completing Marrowby Wizard");

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Passes everything on to the real host, and remembers a cancel: once the user asked to stop, every
// later checkpoint says so too, whatever the host does with its flag in between.
class CancelLatch : public TaskHost {
public:
    explicit CancelLatch(TaskHost& host) : m_host(host) {}
    void showProgress(int maximum) override { m_host.showProgress(maximum); }
    void stepProgress() override { m_host.stepProgress(); }
    void hideProgress() override { m_host.hideProgress(); }
    void setResultText(const QString& html) override { m_host.setResultText(html); }
    void setSubtitle(const QString& text) override { m_host.setSubtitle(text); }
    void showMessage(const QString& text) override { m_host.showMessage(text); }
    void setMemo2(const QStringList& lines) override { m_host.setMemo2(lines); }
    bool checkpoint() override {
        if (!m_cancelled) m_cancelled = m_host.checkpoint();
        return m_cancelled;
    }
    bool cancelled() const { return m_cancelled; }

private:
    TaskHost& m_host;
    bool m_cancelled = false;
};

// Keeps the window alive but does not stop: the joining of what an export saved before the user
// cancelled it still runs to its end, so the cancelled export leaves a whole file.
class NoCancel : public TaskHost {
public:
    explicit NoCancel(TaskHost& host) : m_host(host) {}
    void showProgress(int maximum) override { m_host.showProgress(maximum); }
    void stepProgress() override { m_host.stepProgress(); }
    void hideProgress() override { m_host.hideProgress(); }
    void setResultText(const QString& html) override { m_host.setResultText(html); }
    void setSubtitle(const QString& text) override { m_host.setSubtitle(text); }
    void showMessage(const QString& text) override { m_host.showMessage(text); }
    void setMemo2(const QStringList& lines) override { m_host.setMemo2(lines); }
    bool checkpoint() override {
        m_host.checkpoint();
        return false;
    }

private:
    TaskHost& m_host;
};

// The folder the work files of one run live in; removed with everything in it when the run ends,
// however it ends.
class WorkFolder {
public:
    WorkFolder() : m_path(QDir(QDir::tempPath()).filePath(NewWorkFolderName())) {
        if (!QDir().mkpath(m_path))
            throw FileError(QStringLiteral("Cannot create the work folder \"%1\".").arg(native(m_path)));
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

// Either the folder named by the command line's folder path, or the stored one; nullptr when neither
// can be opened.
std::shared_ptr<IRDOFolder> openFolder(const TaskInputs& inputs, IRDOSession* session) {
    if (!session) return nullptr;
    try {
        if (!inputs.FolderPathArgument.isEmpty())
            return session->GetFolderFromPath(inputs.FolderPathArgument);
        return session->GetFolderFromID(inputs.FolderEntryID, inputs.FolderStoreID);
    } catch (const Error&) {
        return nullptr;
    }
}

// --- The work files as text ---------------------------------------------------------------------
// A work file is read the way the platform's text loader reads a list of lines: a byte-order mark
// chooses its encoding, without one (always so for the split's files) the ANSI code page does. It is
// written back in the same encoding, every line followed by CR LF. With a single-byte code page the
// bytes nobody changed therefore go back exactly as they were read, UTF-8 sequences included.

struct WorkText {
    text::Bom bom = text::Bom::None;
    QByteArray original;
    QString text; // the lines, each followed by CR LF
};

// Every line that begins with "item" loses everything up to its first "." (Apple's item1.TEL...).
WorkText loadLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(
            QStringLiteral("Cannot read the file \"%1\": %2.").arg(native(path), file.errorString()));
    WorkText w;
    w.original = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(
            QStringLiteral("Cannot read the file \"%1\": %2.").arg(native(path), file.errorString()));
    w.bom = text::detectBom(w.original);
    const QByteArrayView body = QByteArrayView(w.original).sliced(text::bomLength(w.bom));
    const QString decoded =
        w.bom == text::Bom::None ? text::fromAnsi(body) : text::decode(body, text::encodingOfBom(w.bom));

    w.text.reserve(decoded.size() + 64);
    const QChar* p = decoded.constData();
    const QChar* const end = p + decoded.size();
    while (p < end) {
        const QChar* eol = p;
        while (eol < end && *eol != u'\r' && *eol != u'\n')
            ++eol;
        QStringView line(p, eol - p);
        if (line.startsWith(u"item")) {
            const qsizetype dot = line.indexOf(u'.');
            if (dot >= 0) line = line.sliced(dot + 1);
        }
        w.text.append(line);
        w.text.append(u"\r\n");
        if (eol < end && *eol == u'\r' && eol + 1 < end && eol[1] == u'\n') ++eol;
        p = eol + 1;
    }
    return w;
}

void saveLines(const QString& path, const WorkText& w) {
    QByteArray bytes = text::bomBytes(w.bom);
    bytes +=
        w.bom == text::Bom::None ? text::toAnsi(w.text) : text::encode(w.text, text::encodingOfBom(w.bom));
    if (bytes == w.original) return; // nothing changed: the file already holds these bytes
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw FileError(
            QStringLiteral("Cannot write the file \"%1\": %2.").arg(native(path), file.errorString()));
}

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
    for (const QString& find : rows)
        text.replace(find, space, Qt::CaseSensitive);
}

// The contacts the folder held before the run, by full name without regard to case, in folder order.
class ExistingContacts {
public:
    void scan(IRDOItems& items) {
        try {
            const int count = items.Count();
            for (int i = 1; i <= count; ++i) {
                auto item = items.Item(i);
                if (item->MessageClass() != kContactClass)
                    continue; // lists and derived classes are not candidates
                const QString name = ContactView(item)->FullName();
                if (name.isEmpty()) continue; // a contact without a name is nobody's duplicate
                m_byName[name.toCaseFolded()].push_back(item->EntryID());
            }
        } catch (const Error&) {
            // What was gathered so far still serves.
        }
    }

    bool contains(const QString& fullName) const {
        if (fullName.isEmpty()) return false;
        auto it = m_byName.constFind(fullName.toCaseFolded());
        return it != m_byName.cend() && !it->empty();
    }

    // The entry ID of the first contact of that name that was not replaced yet; empty when none.
    QString next(const QString& fullName) const {
        if (fullName.isEmpty()) return {};
        auto it = m_byName.constFind(fullName.toCaseFolded());
        return it == m_byName.cend() || it->empty() ? QString() : it->front();
    }

    // That contact is gone; it cannot match again.
    void replaced(const QString& fullName) {
        auto it = m_byName.find(fullName.toCaseFolded());
        if (it != m_byName.end() && !it->empty()) it->pop_front();
    }

private:
    QHash<QString, std::deque<QString>> m_byName;
};

// Runs the closing steps whether the body ends normally or with an error, then passes the error on.
template <class Body, class Closing> void withClosingSteps(Body&& body, Closing&& closing) {
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        closing();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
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
    const auto folder = openFolder(inputs, session);
    if (!folder) {
        host.showMessage(QString::fromUtf16(kFolderUnavailableMessage));
        return result;
    }
    result.folderOpened = true;

    std::optional<WorkFolder> work;
    withClosingSteps(
        [&] {
            const auto items = folder->Items();
            const int mode = inputs.ImportOptions;
            ExistingContacts existing;
            if (mode == 1 || mode == 2) existing.scan(*items);

            // Cut every file into one file per contact. A file that cannot be split keeps the
            // contacts cut from it before the error; a cancel ends the whole import.
            const QStringList sources = FindVCardFiles(inputs.Edit2);
            work.emplace();
            const QString target = work->path() + QLatin1Char('/');
            for (const QString& source : sources) {
                if (host.checkpoint()) return;
                try {
                    SplitVCardFile(source, target, inputs.EncodingImp, host);
                } catch (const Error&) {
                }
                if (host.cancelled()) return;
            }

            const QStringList files = FindVCardFiles(work->path());
            host.setResultText(QStringLiteral("Importing vCards..."));
            host.showProgress(int(files.size()));

            QStringList memo2 = inputs.Memo2;
            bool memo2Padded = false;
            const QString storeId = folder->StoreID();
            for (const QString& file : files) {
                if (host.checkpoint()) break;
                try {
                    WorkText w = loadLines(file);
                    const auto item = ContactView(items->Add(kContactClass));
                    cleanUp(w.text);
                    if (inputs.CheckBox1) {
                        if (!memo2Padded) {
                            while (memo2.size() < inputs.Memo1.size())
                                memo2.append(QString());
                            memo2Padded = true;
                            host.setMemo2(memo2);
                        }
                        for (qsizetype k = 0; k < inputs.Memo1.size(); ++k)
                            if (!inputs.Memo1[k].isEmpty())
                                w.text.replace(inputs.Memo1[k], memo2[k], Qt::CaseSensitive);
                    }
                    saveLines(file, w);
                    item->Import(file, olVCard);
                    item->Save();

                    if (mode == 1) {
                        const QString name = item->FullName();
                        const QString entryId = existing.next(name);
                        if (!entryId.isEmpty()) {
                            session->GetMessageFromID(entryId, storeId)->Delete(dfMoveToDeletedItems);
                            existing.replaced(name);
                        }
                    } else if (mode == 2) {
                        if (existing.contains(item->FullName())) item->Delete(dfMoveToDeletedItems);
                    }
                    host.stepProgress();
                    ++result.count;
                } catch (const Error&) {
                    // This contact is skipped; the others go on.
                }
            }
        },
        [&] {
            host.setSubtitle(kCompleting);
            host.setResultText(QStringLiteral("Task completed successfully.<p>") +
                               QString::number(result.count) + QStringLiteral(" vCards imported to <b>") +
                               inputs.Edit1.toHtmlEscaped() +
                               QStringLiteral("</b>.<p>Click Finish to exit the Wizard."));
            host.hideProgress();
            if (work) work->remove();
        });
    return result;
}

FileTaskResult ExportVCardFiles(const TaskInputs& inputs, TaskHost& realHost, IRDOSession* session) {
    FileTaskResult result;
    CancelLatch host(realHost);
    const auto folder = openFolder(inputs, session);
    if (!folder) {
        host.showMessage(QString::fromUtf16(kFolderUnavailableMessage));
        return result;
    }
    result.folderOpened = true;

    std::optional<WorkFolder> work;
    int visited = 0;
    bool outputReady = false;
    withClosingSteps(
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
                try {
                    const auto item = items->Item(i);
                    if (item->MessageClass().contains(kContactClass)) {
                        if (inputs.OneFileCheckBox) {
                            item->SaveAs(workPrefix + QString::number(i) + QStringLiteral(".vcf"), olVCard);
                        } else {
                            const QString name = ContactView(item)->FullName();
                            item->SaveAs(names.make(outFolder + MakeValidFileName(name, QStringLiteral("_")) +
                                                    QStringLiteral(".vcf")),
                                         olVCard);
                        }
                    }
                    host.stepProgress();
                    ++result.count;
                } catch (const Error&) {
                    // Nothing is written for this item; the others go on.
                }
            }
        },
        [&] {
            withClosingSteps(
                [&] {
                    if (!inputs.OneFileCheckBox || !outputReady) return;
                    const QString name = folder->Name();
                    // The name goes into the file name unchanged; a separator in it would lead the file
                    // somewhere else than the chosen folder.
                    if (name.contains(u'/') || name.contains(u'\\'))
                        throw FileError(
                            QStringLiteral("The folder name \"%1\" cannot be part of a file name.")
                                .arg(name));
                    result.combinedFile =
                        withSeparator(inputs.Edit2) + name + QStringLiteral(" (%1 items).vcf").arg(visited);
                    if (host.cancelled()) {
                        NoCancel finishing(realHost);
                        CombineVCardFiles(result.combinedFile, work->path(), inputs.EncodingExp, finishing);
                    } else {
                        CombineVCardFiles(result.combinedFile, work->path(), inputs.EncodingExp, host);
                    }
                },
                [&] {
                    host.setSubtitle(kCompleting);
                    host.setResultText(
                        QStringLiteral("Task completed successfully.<p>") + QString::number(result.count) +
                        QStringLiteral(" contacts exported to <b>") + inputs.Edit2.toHtmlEscaped() +
                        QStringLiteral("</b>.<p>Click Finish to exit the Wizard."));
                    host.hideProgress();
                    if (work) work->remove();
                });
        });
    return result;
}

} // namespace mrby
