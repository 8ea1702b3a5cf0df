#include "cloud/CloudTransfer.h"

#include "carddav/client/CardDAV.h"
#include "carddav/client/HttpClient.h"
#include "cloud/CloudGroups.h"
#include "cloud/CloudMapping.h"
#include "cloud/GoogleContactsApi.h"
#include "outlook/ContactStore.h"
#include "outlook/ContactsByName.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

namespace mrby {
namespace {

const QString kContactClass = QStringLiteral("IPM.Contact");

// The folder named by the command line's folder path, or the stored one; nullptr when neither opens.
std::shared_ptr<IRDOFolder> openFolder(const CloudTaskInputs& inputs, IRDOSession* session) {
    if (!session) return nullptr;
    try {
        if (!inputs.FolderPathArgument.isEmpty())
            return session->GetFolderFromPath(inputs.FolderPathArgument);
        return session->GetFolderFromID(inputs.FolderEntryID, inputs.FolderStoreID);
    } catch (const Error&) {
        return nullptr;
    }
}

// A private folder for the work files of one run (a card, a picture), removed with them at the end.
class WorkFolder {
public:
    WorkFolder() : m_dir(QDir(QDir::tempPath()).filePath(QStringLiteral("mrby-XXXXXX"))) {
        if (!m_dir.isValid())
            throw FileError(QStringLiteral("Cannot create a work folder in \"%1\": %2")
                                .arg(QDir::toNativeSeparators(QDir::tempPath()), m_dir.errorString()));
    }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir; // made private to the user
};

void writeNewFile(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw FileError(QStringLiteral("Cannot write the work file \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot read the work file \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
    return file.readAll();
}

// The card text without its photo: every line of a PHOTO property, folded
// continuations included. The picture goes to the store on its own, whole.
QString withoutPhoto(const QString& card) {
    QString out;
    out.reserve(card.size());
    bool skipping = false;
    qsizetype start = 0;
    const qsizetype n = card.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && card[end] != u'\r' && card[end] != u'\n')
            ++end;
        const QStringView line = QStringView(card).sliced(start, end - start);
        const bool continuation = !line.isEmpty() && (line[0] == u' ' || line[0] == u'\t');
        if (!continuation) {
            qsizetype nameEnd = 0;
            while (nameEnd < line.size() && line[nameEnd] != u':' && line[nameEnd] != u';')
                ++nameEnd;
            QStringView name = line.first(nameEnd);
            if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0) name = name.sliced(dot + 1);
            skipping = name.compare(u"PHOTO", Qt::CaseInsensitive) == 0;
        }
        if (!skipping) {
            out += line;
            out += QLatin1String("\r\n");
        }
        if (end < n && card[end] == u'\r' && end + 1 < n && card[end + 1] == u'\n') ++end;
        start = end + 1;
    }
    return out;
}

QString describe(const QString& name, const QString& fallback) {
    const QString shown = name.trimmed().isEmpty() ? fallback : name.trimmed();
    return shown.isEmpty() ? QStringLiteral("(a contact without a name)")
                           : QStringLiteral("\"%1\"").arg(shown);
}

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

// What one run keeps besides the store: the counts, the lines for the log, the cancel latch.
struct Run {
    Run(const CloudTaskInputs& inputs, TaskHost& realHost, const CloudServices& services)
        : inputs(inputs), host(realHost), services(services) {}

    void failed(const QString& line) {
        result.failures << line;
        if (services.log) services.log(line);
    }
    void warn(const QString& line) {
        result.warnings << line;
        if (services.log) services.log(line);
    }

    const CloudTaskInputs& inputs;
    CancelLatch host;
    const CloudServices& services;
    CloudTaskResult result;
};

QString chosenGoogleGroup(const CloudTaskInputs& inputs) {
    if (inputs.GroupIndex < 0 || inputs.GroupIndex >= inputs.GroupIDs.size() ||
        inputs.GroupIDs[inputs.GroupIndex].isEmpty())
        throw Error(QStringLiteral("No Google group is chosen: choose one of the account's groups."));
    return inputs.GroupIDs[inputs.GroupIndex];
}

// --- From the cloud -------------------------------------------------------------------------------

class Importer {
public:
    Importer(Run& run, IRDOSession& session, IRDOFolder& folder)
        : m_run(run), m_session(session), m_items(folder.Items()), m_storeId(folder.StoreID()) {
        const DuplicatesMode mode = run.inputs.ImportOptions;
        if (mode == DuplicatesMode::Replace || mode == DuplicatesMode::Keep) m_existing.scan(*m_items);
    }

    // One new contact of the folder, filled by `fill`; duplicates handled as the import does. An error
    // skips the contact (an item not saved yet is not kept); it is named with `name`.
    template <class Fill> void importOne(const QString& name, Fill&& fill) {
        try {
            const auto item = ContactView(m_items->Add(kContactClass));
            fill(*item);
            item->Save();
            const DuplicatesMode mode = m_run.inputs.ImportOptions;
            if (mode == DuplicatesMode::Replace) {
                const QString id = m_existing.take(item->FullName());
                if (!id.isEmpty()) m_session.GetMessageFromID(id, m_storeId)->Delete(dfMoveToDeletedItems);
            } else if (mode == DuplicatesMode::Keep) {
                if (m_existing.contains(item->FullName())) item->Delete(dfMoveToDeletedItems);
            }
            m_run.host.stepProgress();
            ++m_run.result.count;
        } catch (const Error& e) {
            m_run.failed(QStringLiteral("%1 was not imported: %2").arg(name, e.message()));
        }
    }

private:
    Run& m_run;
    IRDOSession& m_session;
    std::shared_ptr<IRDOItems> m_items;
    QString m_storeId;
    ContactsByName m_existing;
};

void importFromGoogle(Run& run, Importer& importer, IGoogleContacts& google) {
    google.GetContacts(chosenGoogleGroup(run.inputs));
    TGContacts& contacts = google.Contacts();
    const qsizetype total = qsizetype(contacts.size());
    run.host.setResultText(QStringLiteral("Importing contacts..."));
    run.host.showProgress(int(std::min<qsizetype>(total, std::numeric_limits<int>::max())));
    WorkFolder work;
    const PhotoDownload photo = [&google](const TGContact& c) { return google.DownloadPhoto(c); };
    const auto keepAlive = [&run] { run.host.checkpoint(); };
    for (qsizetype i = 0; i < total; ++i) {
        if (run.host.checkpoint()) return;
        const TGContact& record = contacts[size_t(i)];
        importer.importOne(describe(record.FullName, record.ID), [&](IRDOContactItem& item) {
            GoogleContactToOutlook(record, item, photo, work.path(), keepAlive);
        });
    }
}

void importFromICloud(Run& run, Importer& importer, TCDAddressbook& book) {
    const TCDContact* group = FindGroupCard(book, run.inputs.ComboBox1);
    const int total = book.ContactCount();
    run.host.setResultText(QStringLiteral("Importing contacts..."));
    run.host.showProgress(total);
    WorkFolder work;
    const QString cardFile = work.file(QStringLiteral("card.vcf"));
    for (int i = 0; i < total; ++i) {
        if (run.host.checkpoint()) return;
        TCDContact* card = book.GetContact(i);
        if (!card) continue;
        // Each card is done with once it has been here: an address book of thousands then keeps
        // their text, not their models (the group card, looked at for every contact, stays read).
        const auto done = [&] {
            if (card != group) card->Compact();
        };
        if (!ContactIsInGroup(*card, group)) {
            done();
            continue;
        }
        const QString name = describe(card->FormattedName(), card->UID());
        importer.importOne(name, [&](IRDOContactItem& item) {
            // UTF-8 with its mark, which the store's reader recognises: no character
            // of the card is lost on the way, whatever the system's code page.
            writeNewFile(cardFile,
                         text::bomBytes(text::Bom::Utf8) + text::toUtf8(withoutPhoto(card->vCard())));
            try {
                item.Import(cardFile, olVCard);
            } catch (...) {
                QFile::remove(cardFile);
                throw;
            }
            QFile::remove(cardFile);
            if (TVCardEmbeddedObject* photo = card->Photo()) {
                // A picture that cannot be fetched costs the contact only its picture.
                try {
                    const QByteArray bytes = photo->Data();
                    if (!bytes.isEmpty()) AddPictureBytes(item, bytes, work.path());
                } catch (const Error& e) {
                    run.warn(
                        QStringLiteral("%1 was imported without its picture: %2").arg(name, e.message()));
                }
            }
        });
        done();
    }
}

// --- To the cloud ---------------------------------------------------------------------------------

class GoogleExporter {
public:
    GoogleExporter(Run& run, IGoogleContacts& google)
        : m_run(run), m_google(google), m_groupId(chosenGoogleGroup(run.inputs)) {}

    // Adds the contact to the client's list and sends it (or leaves it to the client's next batch).
    void exportOne(IRDOContactItem& contact) {
        m_google.Contacts().emplace_back();
        TGContact& record = m_google.Contacts().back();
        try {
            OutlookContactToGoogle(contact, record);
            record.OwnerName = m_run.inputs.UserEmail;
            record.Groups.push_back(TGContactGroup{m_groupId});
            m_google.Add(record);
        } catch (...) {
            m_google.Contacts().pop_back();
            throw;
        }
        m_sent.push_back(&record);
    }

    // Sends what the client still holds, then counts what the service refused.
    void finish() {
        QString sendError;
        try {
            m_google.Flush();
        } catch (const Error& e) {
            sendError = e.message();
        }
        for (const TGContact* record : m_sent) {
            if (isSuccess(record->AddStatus)) continue;
            ++m_run.result.refused;
            const QString name = describe(record->FullName, QString());
            // A batch that failed on the way names its error in each of its contacts.
            const QString why = !record->AddError.isEmpty() ? record->AddError
                                : !sendError.isEmpty()      ? sendError
                                                            : QStringLiteral("no answer");
            if (record->AddStatus == 0)
                m_run.failed(QStringLiteral("%1 was not sent to Google: %2").arg(name, why));
            else
                m_run.failed(QStringLiteral("%1 was refused by Google: %2 %3")
                                 .arg(name)
                                 .arg(record->AddStatus)
                                 .arg(record->AddError)
                                 .trimmed());
        }
        m_sent.clear();
    }

private:
    Run& m_run;
    IGoogleContacts& m_google;
    QString m_groupId;
    std::vector<const TGContact*> m_sent; // in the client's list, which keeps its elements in place
};

class ICloudExporter {
public:
    ICloudExporter(Run& run, TCDAddressbook& book, const QString& workFolder)
        : m_run(run), m_book(book), m_cardFile(QDir(workFolder).filePath(QStringLiteral("card.vcf"))),
          m_group(FindGroupCard(book, run.inputs.ComboBox1)) {}

    void exportOne(IRDOMail& item) {
        QFile::remove(m_cardFile);
        item.SaveAs(m_cardFile, olVCard);
        const QByteArray bytes = readFile(m_cardFile);
        QFile::remove(m_cardFile);
        // The store writes UTF-8; a mark, if one was there, says so too.
        const text::Bom bom = text::detectBom(bytes);
        const QByteArrayView body = QByteArrayView(bytes).sliced(text::bomLength(bom));
        const QString cardText =
            bom == text::Bom::None ? text::fromUtf8(body) : text::decode(body, text::encodingOfBom(bom));

        TCDContact* card = m_book.NewContact();
        const QString generatedUid = card->UID();
        try {
            card->SetvCard(cardText);
            // The member line and the resource name need a UID; a contact that
            // brought none keeps the one made for it.
            if (card->UID().trimmed().isEmpty()) card->SetUID(generatedUid);
            // Always a creation: a card of the same name already on the server is
            // never overwritten.
            card->SetStored(false);
            card->Store(false);
        } catch (...) {
            // A card the server never took leaves the list again; one it took stays,
            // as it is there.
            if (card->HRef().isEmpty()) m_book.DeleteContact(*card, false);
            throw;
        }

        // Stored first, so the group never names a card that is not there.
        if (IsGroup(*card) && card->FormattedName() == m_run.inputs.ComboBox1) {
            m_group = card; // a group card of the chosen name: later contacts join it
            return;
        }
        if (!m_group || ContactIsInGroup(*card, m_group)) return;
        try {
            addToGroup(*card);
        } catch (const Error& e) {
            throw Error(QStringLiteral("stored, but not added to the group \"%1\": %2")
                            .arg(m_run.inputs.ComboBox1, e.message()));
        }
    }

private:
    // The group card is written only if nobody changed it since it was read; when
    // somebody did, it is read again, the member added to what the server holds,
    // and written once more.
    void addToGroup(const TCDContact& card) {
        AddGroupMember(*m_group, card);
        try {
            m_group->Store(false);
            return;
        } catch (const HttpStatusError& e) {
            if (e.Status() != 412) throw;
        }
        if (!m_group->Reload()) throw Error(QStringLiteral("the group card is no longer on the server"));
        if (!AddGroupMember(*m_group, card)) return; // somebody added it already
        m_group->Store(false);
    }

    Run& m_run;
    TCDAddressbook& m_book;
    QString m_cardFile;
    TCDContact* m_group;
};

// What a run did, for the closing text.
QString resultText(int count, const QString& what, const QString& target, int refused) {
    QString text = QString::number(count) + what + target.toHtmlEscaped() + QStringLiteral("</b>.");
    if (refused > 0)
        text += QStringLiteral("<p>%1 %2 refused by Google.")
                    .arg(refused)
                    .arg(refused == 1 ? QStringLiteral("contact was") : QStringLiteral("contacts were"));
    return text;
}

void requireService(const CloudTaskInputs& inputs, const CloudServices& services) {
    if (inputs.IsGoogle && !services.google) throw Error(QStringLiteral("Not signed in to Google."));
    if (!inputs.IsGoogle && !services.icloud) throw Error(QStringLiteral("Not signed in to iCloud."));
}

// The contacts folder of the run; null, after telling the host, when it cannot be opened.
std::shared_ptr<IRDOFolder> openRunFolder(Run& run) {
    auto folder = openFolder(run.inputs, run.services.session);
    if (folder)
        run.result.folderOpened = true;
    else
        run.host.showMessage(CloudFolderUnavailableMessage());
    return folder;
}

} // namespace

QString CloudFolderUnavailableMessage() {
    return QStringLiteral("Contacts folder unavailable. Try running the wizard again.");
}

CloudTaskResult TransferFromCloud(const CloudTaskInputs& inputs, TaskHost& host,
                                  const CloudServices& services) {
    requireService(inputs, services);
    Run run(inputs, host, services);
    const auto folder = openRunFolder(run);
    if (!folder) return run.result;
    RunWithClosingSteps(
        [&] {
            Importer importer(run, *services.session, *folder);
            if (inputs.IsGoogle)
                importFromGoogle(run, importer, *services.google);
            else
                importFromICloud(run, importer, *services.icloud);
        },
        [&] {
            ShowTaskCompleted(
                run.host,
                resultText(run.result.count, QStringLiteral(" contacts imported to <b>"), inputs.Edit1, 0));
            run.host.hideProgress();
        });
    return run.result;
}

CloudTaskResult TransferToCloud(const CloudTaskInputs& inputs, TaskHost& host,
                                const CloudServices& services) {
    requireService(inputs, services);
    Run run(inputs, host, services);
    const auto folder = openRunFolder(run);
    if (!folder) return run.result;
    int visited = 0;
    std::optional<GoogleExporter> google;
    RunWithClosingSteps(
        [&] {
            auto items = folder->Items();
            if (inputs.TimeLimitCheckBox) {
                items->Sort(QStringLiteral("LastModificationTime"), false);
                const QString format = QStringLiteral("yyyy-MM-dd");
                items = items->Restrict(!inputs.SFilter.isEmpty()
                                            ? inputs.SFilter
                                            : QStringLiteral("LastModificationTime >= '") +
                                                  inputs.FromDate.toLocalTime().date().toString(format) +
                                                  QStringLiteral("' and LastModificationTime <= '") +
                                                  inputs.ToDate.toLocalTime().date().toString(format) +
                                                  QStringLiteral("'"));
            }
            std::optional<WorkFolder> work;
            std::optional<ICloudExporter> icloud;
            if (inputs.IsGoogle) {
                google.emplace(run, *services.google);
            } else {
                work.emplace();
                icloud.emplace(run, *services.icloud, work->path());
            }
            const int count = items->Count();
            run.host.setResultText(QStringLiteral("Exporting contacts  ..."));
            run.host.showProgress(count);

            // Waits between the client's retries end when the user cancels.
            struct CancelCheck {
                IGoogleContacts* client;
                ~CancelCheck() {
                    if (client) client->SetCancelCheck({});
                }
            } cancelCheck{inputs.IsGoogle ? services.google : nullptr};
            if (cancelCheck.client)
                cancelCheck.client->SetCancelCheck([&run] { return run.host.checkpoint(); });

            for (int i = 1; i <= count; ++i) {
                if (run.host.checkpoint()) break;
                QString name = QStringLiteral("Item %1").arg(i);
                try {
                    const auto item = items->Item(i);
                    if (item->MessageClass().contains(kContactClass)) {
                        const auto contact = ContactView(item);
                        name = describe(contact->FullName(), name);
                        if (google)
                            google->exportOne(*contact);
                        else
                            icloud->exportOne(*item);
                    }
                    run.host.stepProgress();
                    ++visited;
                } catch (const Error& e) {
                    run.failed(QStringLiteral("%1 was not exported: %2").arg(name, e.message()));
                }
            }
            if (google) google->finish();
        },
        [&] {
            run.result.count = visited - run.result.refused;
            ShowTaskCompleted(run.host,
                              resultText(run.result.count, QStringLiteral(" contacts exported to <b>"),
                                         inputs.ComboBox1, run.result.refused));
            run.host.hideProgress();
        });
    return run.result;
}

} // namespace mrby
