#pragma once

// The CardDAV client of one server account: discovery of the user's address books, the address books
// themselves, and the contacts of the address book at BaseURL, loaded and stored on the caller's
// thread or by worker threads.
//
// Every operation is called from one caller thread, one at a time; the multiget and store workers are
// the only other threads, and only StopAllThreads may be called from elsewhere while they run. Each
// worker has its own HTTP connection. FCriticalSection guards the contact list, the worker lists, the
// contacts' worker links and store results, and the count of live workers. The destructor stops every
// worker and waits for it, so no worker outlives its address book.

#include "carddav/client/HttpClient.h"
#include "carddav/client/Multistatus.h"
#include "carddav/vcard/Contact.h"

#include <QDomElement>
#include <QHash>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mrby {

class TCDAddressbook;
class TMultigetThread;
class TCardDAVStoreThread;

// The work mode handed to the multiget progress callbacks.
enum class TWorkMode { wmRead, wmWrite };
using TWorkBeginEvent = std::function<void(TCDAddressbook& sender, TWorkMode mode, qint64 count)>;
using TWorkEvent = std::function<void(TCDAddressbook& sender, TWorkMode mode, qint64 count)>;
// Current: marked contacts finished (well or not); Total: marked contacts. Setting cancel stops the batch.
using TCardDAVStoreProgressEvent =
    std::function<void(TCDAddressbook& sender, quint32 current, quint32 total, bool& cancel)>;
using TCardDAVStoreErrorEvent = std::function<void(TCDContact& sender, const QString& errorMessage)>;

// An auto-reset event: Wait returns once per Set (a Set with nobody waiting is kept for the next Wait).
class TWaitEvent {
public:
    void Set();
    void Reset();
    void Wait();

private:
    std::mutex FMutex; // guards FSignalled
    std::condition_variable FCondition;
    bool FSignalled = false;
};

class TCDAddressbook : public TCDAddressbookLink {
public:
    TCDAddressbook();
    ~TCDAddressbook() override;
    TCDAddressbook(const TCDAddressbook&) = delete;
    TCDAddressbook& operator=(const TCDAddressbook&) = delete;

    // --- Connection settings ------------------------------------------------------------------------
    const QString& BaseURL() const { return FBaseURL; }
    void SetBaseURL(const QString& url) { FBaseURL = url; }
    QString UserName() const { return FHTTP->Settings().UserName; }
    void SetUserName(const QString& v) { FHTTP->Settings().UserName = v; }
    QString Password() const { return FHTTP->Settings().Password; }
    void SetPassword(const QString& v) { FHTTP->Settings().Password = v; }
    TCardDavProxyType ProxyType() const { return FProxyType; }
    void SetProxyType(TCardDavProxyType v);
    const QString& ProxyServer() const { return FProxyServer; }
    void SetProxyServer(const QString& v);
    quint16 ProxyPort() const { return FProxyPort; }
    void SetProxyPort(quint16 v);
    const QString& ProxyUsername() const { return FProxyUsername; }
    void SetProxyUsername(const QString& v);
    const QString& ProxyPassword() const { return FProxyPassword; }
    void SetProxyPassword(const QString& v);
    // The traffic log; a blank name switches it off. Throws FileError when the file cannot be opened.
    const QString& LogFileName() const { return FLogFileName; }
    void SetLogFileName(const QString& fileName);
    // Certificates trusted besides the system's store (PEM); empty: the system's store only.
    QString CAFile() const { return FHTTP->Settings().CAFile; }
    void SetCAFile(const QString& v) { FHTTP->Settings().CAFile = v; }
    // Read time-outs of the caller's connection (and of the store workers) and of the multiget workers.
    void SetReadTimeouts(int syncMs, int multigetMs);
    THttpConnection& HTTP() { return *FHTTP; }

    // The iCloud service: contacts root (an https URL ending in "/"), sign-in host, web origin, and the
    // domain by which its URLs are recognised.
    QString iCloudContactsRoot = QStringLiteral("https://contacts.icloud.com/");
    QString iCloudSetupHost = QStringLiteral("setup.icloud.com");
    QString iCloudWebOrigin = QStringLiteral("https://www.icloud.com");
    QString iCloudServiceDomain = QStringLiteral("icloud.com");

    // --- Discovery and iCloud sign-in ---------------------------------------------------------------
    QString UserPrincipalURL();
    QString AddressbookHomeSetURL();
    void GetiCloudAddressbookURL();
    bool IsiCloudURL() const;
    void SignInToiCloud();
    const QString& iCloudWebAuthToken() const { return FiCloudWebAuthToken; }
    const QString& iCloudWebAuthUser() const { return FiCloudWebAuthUser; }

    // --- Address books ------------------------------------------------------------------------------
    const QStringList& GetAddressbooks();
    const QStringList& Addressbooks() const { return FAddressbooks; }
    const QStringList& AddressbooksCTags() const { return FCTags; }
    bool BaseURLIsAddressbook();
    QString GetAddressbookCTag();
    QString AddressbookDisplayName();
    void CreateAddressbook(const QString& NewAddressbookName);
    void RenameAddressbook(const QString& NewAddressbookName);
    void DeleteAddressbook();
    static QString LastPathSegment(const QString& text);

    // --- Contacts -----------------------------------------------------------------------------------
    TCDContact* NewContact();
    int ContactCount() const;
    TCDContact* GetContact(int index) const;
    TCDContact* Contacts(int index) const { return GetContact(index); }
    TCDContact* ContactWithHRef(const QString& href) const;
    void LoadAllContacts();
    void LoadContactsETags();
    void MultiGet();
    void MultiGet(quint16 MaxThreads, quint16 ItemsInThread, const TWorkBeginEvent& OnWorkBeginEvent,
                  const TWorkEvent& OnWorkEvent);
    TCDContact* LoadContactById(const QString& uid);
    const QString& UsedMIMEType() const { return FUsedMIMEType; }
    static QString ResourceFileName(const QString& path);
    // Merges a multiget answer into the list (what each multiget worker does with its answer). Throws
    // mrby::Error for text that is not well-formed XML.
    void ApplyMultigetResponse(const QByteArray& text);

    // --- Storing ------------------------------------------------------------------------------------
    void BatchStore(int MaxThreads);
    void ResetBatchStoring();
    // Cuts off every worker and the caller's own request; callable from any thread.
    void StopAllThreads();
    TCardDAVStoreProgressEvent OnBatchStoreProgress;
    TCardDAVStoreErrorEvent OnBatchStoreError;

    // --- Helpers ------------------------------------------------------------------------------------
    static QString ServerRoot(const QString& url);
    static QString ServerName(const QString& url);
    static QString NewGuidText();

    // --- What the contacts call ---------------------------------------------------------------------
    QByteArray DownloadObject(const QString& url, QString& contentType) override;
    void StoreContact(TCDContact& contact, bool batch) override;
    void DeleteContact(TCDContact& contact, bool batch) override;
    bool ReloadContact(TCDContact& contact) override;

private:
    friend class TMultigetThread;
    friend class TCardDAVStoreThread;

    struct Guarded;
    THttpResponse Send(const QByteArray& method, const QString& url, const QByteArray& body,
                       const QByteArray& contentType, const QByteArray& depth,
                       const QList<QByteArray>& extraHeaders = {});
    THttpSettings WorkerSettings(int readTimeoutMs) const;
    QString CollectionURL(); // BaseURL checked and ended with "/"
    QString PrincipalAttempt();
    // The text of one property of the collection at BaseURL, asked by a Depth-0 PROPFIND with body:
    // empty when the server closes the connection without an answer or does not answer 200 OK for it.
    QString CollectionProperty(const QByteArray& body, const QByteArray& contentType, bool filter,
                               const QString& name, const QString& ns = {});
    void SetCollectionDisplayName(const QString& url, const QString& name);
    bool Accept(const TDavResource& resource);
    void ReadCommon(TCDContact& c, const TDavResource& resource);
    TCDContact* AddContact(TDavResource& resource); // appended to the list, card taken from resource
    // A guarded load of BaseURL: an orderly close ends it quietly with the list unchanged; otherwise
    // the list is replaced by what add makes of each accepted resource of the answer.
    void LoadList(const QByteArray& method, const QByteArray& body, const QByteArray& depth,
                  const std::function<void(TDavResource&)>& add);
    void ClearContacts();
    void RebuildHRefIndex();
    void ApplyAnswer(const QByteArray& text);
    static QString ResourceURL(const TCDContact& contact, const QString& baseURL);
    static void WriteContact(THttpConnection& http, TCDContact& contact, const QString& baseURL,
                             const QString& mimeType);
    void WorkerStarted();
    void WorkerEnded();

    std::unique_ptr<THttpConnection> FHTTP;
    QString FBaseURL;
    std::shared_ptr<TTrafficLog> FLogFile;
    QString FLogFileName;
    std::vector<std::unique_ptr<TCDContact>> FContacts;
    QString FUsedMIMEType = QStringLiteral("text/x-vcard");
    QStringList FAddressbooks;
    QStringList FCTags;
    std::vector<TMultigetThread*> FMultigetThreads;
    std::vector<TCardDAVStoreThread*> FStoreThreads;
    std::atomic<bool> FCancelMultiget{false};
    std::atomic<bool> FCancelStore{false};
    TCardDavProxyType FProxyType = TCardDavProxyType::ptNone;
    QString FProxyServer;
    quint16 FProxyPort = 0;
    QString FProxyUsername, FProxyPassword;
    int FMultigetReadTimeoutMs = 60000;
    mutable std::recursive_mutex FCriticalSection;
    std::condition_variable_any FWorkersGone; // signalled when FLiveWorkers drops
    int FLiveWorkers = 0;                     // guarded by FCriticalSection
    QHash<QString, TCDContact*> FHRefIndex;   // for the multiget workers; guarded by FCriticalSection
    std::mutex FMimeMutex;                    // guards FUsedMIMEType while workers run
    QString FiCloudWebAuthToken, FiCloudWebAuthUser;
};

} // namespace mrby
