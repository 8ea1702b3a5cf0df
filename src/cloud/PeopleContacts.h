#pragma once

// The Google contacts client over the People API (JSON over HTTPS). It fills and reads the same records
// as the feed client, so the transfers, the field mapping and the group list run unchanged on it.
//
// New contacts are sent in batches: Add() holds a contact until a batch is full and Flush() sends the
// rest. Answers 429 and 503 are retried after the service's Retry-After or a doubling wait (bounded,
// with the cancel check looked at while waiting); a refused access token is refreshed once through the
// callback given to the constructor.

#include "cloud/GoogleContactsApi.h"

#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace mrby {

class WebClient;

struct PeopleOptions {
    QString Base = QStringLiteral("https://people.googleapis.com/v1/");
    int TimeoutSeconds = 120;
    // Tries of one request while the service answers 429 or 503.
    int MaxAttempts = 6;
    // The first wait when the service gives no Retry-After; doubled after each try.
    int FirstBackoffMs = 1000;
    // No wait is longer than this, Retry-After included; a longer Retry-After gives up at once.
    int MaxWaitMs = 60000;
    // Contacts per page of the connection list and per group list page (the service allows 1000).
    int PageSize = 1000;
    // Contacts per batch create and per batch read (the service allows 200).
    int BatchSize = 200;
};

class TPeopleContacts : public IGoogleContacts {
public:
    // Gets a new access token when the service refuses the current one; returns an empty text (or
    // throws) when it cannot.
    using RefreshToken = std::function<QString()>;
    // The access token to send, asked for before every request (the sign-in owns it).
    using TokenSource = std::function<QString()>;
    using LogLine = std::function<void(const QString&)>;

    // With a token of its own, which a refresh replaces.
    TPeopleContacts(PeopleOptions options, QString accessToken, RefreshToken refresh = {});
    // With the sign-in's token; the refresh is expected to renew what `token` gives.
    TPeopleContacts(PeopleOptions options, TokenSource token, RefreshToken refresh);
    ~TPeopleContacts() override;

    QString Protocol() const override { return QStringLiteral("people"); }
    bool TestTokens() override;
    // With a group ID, reads the group's members by whichever road costs fewer requests: the group's
    // member list and batch reads, or the whole connection list filtered by membership.
    void GetContacts(const QString& groupId = QString()) override;
    // The user's own groups and the system group of all contacts, as the service names them.
    void GetContactGroups() override;
    int Add(TGContact& item) override;
    void Flush() override;
    QByteArray DownloadPhoto(const TGContact& contact) override;

    void SetAccessToken(const QString& token) { FAccessToken = token; }
    QString AccessToken() const { return FTokenSource ? FTokenSource() : FAccessToken; }
    // Where skipped members, refused contacts and photos that did not go are named.
    void SetLog(LogLine log) { FLog = std::move(log); }
    // Requests sent so far (each try of a retried request counts).
    int RequestCount() const { return FRequests; }

    struct Response {
        int status = 0;
        QByteArray body;
        QByteArray retryAfter;
        QByteArray location;
    };

private:
    enum class Auth { Send, Omit };

    Response Send(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                  Auth auth = Auth::Send);
    Response SendOnce(const QByteArray& method, const QUrl& url, const QByteArray& body, bool withToken);
    QJsonObject GetJson(const QUrl& url, const QString& what);
    void Wait(int ms);
    QUrl Url(const QString& path, const QList<QPair<QString, QString>>& query = {}) const;
    void Log(const QString& line) const;

    void ReadAllConnections(TGContacts& into, const QString& groupId);
    void ReadMembers(TGContacts& into, const QStringList& resourceNames);
    void LoadGroupCounts();
    void SendChunk(std::vector<TGContact*> chunk);
    void SendPhoto(TGContact& contact);

    PeopleOptions FOptions;
    QUrl FBase;
    QString FAccessToken;
    TokenSource FTokenSource;
    RefreshToken FRefresh;
    LogLine FLog;
    std::unique_ptr<WebClient> FWeb;
    int FRequests = 0;
    // Contacts held by Add() until their batch is sent; they live in FContacts (a deque: they stay put).
    std::vector<TGContact*> FPending;
    // Member counts from the last group list, to choose how a group is read.
    std::map<QString, int> FMemberCounts;
};

// The service's reason from an error answer ({"error": {"message": ...}}), or the status alone.
QString PeopleErrorText(const TPeopleContacts::Response& response);

} // namespace mrby
