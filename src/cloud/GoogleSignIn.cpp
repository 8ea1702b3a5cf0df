/*
 * Signs the user in to Google with the OAuth 2.0 authorization-code flow and a PKCE challenge,
 * with the browser's redirect answered by a loopback HTTP listener. SignInStep tries the stored
 * access token, then the refresh token, and only then DoAuth, which starts the listener, records a
 * fresh state and code verifier and opens the consent page. The redirect reaches HandleCallback on
 * the listener's own thread. HandleCallback checks the state, exchanges the code for tokens and
 * ends the flow through Finish, and WaitForCallback or the queued signals report the outcome to
 * the owner. Tokens, profile, state and flow status are shared between the two threads under
 * FLock.
 */
#include "cloud/GoogleSignIn.h"

#include "cloud/GoogleContactsApi.h"
#include "cloud/WebClient.h"
#include "platform/ShellOpen.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

namespace mrby {

namespace {

// Callback ports are drawn from 49152 up to 65534, since the upper bound passed to bounded is
// exclusive.
constexpr int kFirstPort = 49152;
constexpr int kPortLimit = 65535; // exclusive
// A callback request may send this many header bytes before its blank line; beyond that it gets a
// 400.
constexpr int kMaxRequestBytes = 16 * 1024;
// Each accepted connection is aborted 15 seconds after it arrives, whether or not it was answered.
constexpr int kConnectionMs = 15000;

const QByteArray kSuccessPage =
    "<BODY><HTML>Application succesfully authorized. You can close this browser window</HTML></BODY>";
const QByteArray kFailurePage = "<BODY><HTML>Authorization failed</HTML></BODY>";

// Draws bytes from the system generator and encodes them as base64url without padding, so 32 bytes
// give 43 characters. Both the state and the verifier are built this way.
QString RandomUrlSafe(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* rng = QRandomGenerator::system();
    for (char& c : raw)
        c = char(rng->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Everything except letters, digits and "-._~" is escaped, so a scope's ":" and "/" become "%3A"
// and "%2F".
QByteArray Encode(const QString& value) {
    return QUrl::toPercentEncoding(value);
}

QByteArray ReasonOf(const QByteArray& body) {
    // A token endpoint names its refusal in "error" and "error_description"; nothing else of the
    // answer goes into a message.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    QString text = o.value(QStringLiteral("error")).toString();
    const QString description = o.value(QStringLiteral("error_description")).toString();
    // The parts are joined as "error: description", for example "invalid_grant: Bad Request", and
    // cut to 300 characters. A body that is not a JSON object gives an empty reason.
    if (!description.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + description;
    return text.left(300).toUtf8();
}

// Builds the whole response the listener writes. Content-Length counts the body's bytes, and
// Connection: close matches the socket being closed after the answer. Statuses other than 200,
// 400, 404 and 405 get the reason "Error".
QByteArray HttpAnswer(int status, const QByteArray& body) {
    const QByteArray reason = status == 200   ? "OK"
                              : status == 400 ? "Bad Request"
                              : status == 404 ? "Not Found"
                              : status == 405 ? "Method Not Allowed"
                                              : "Error";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// True when a TCP connect succeeds within three seconds; a refusal or a timeout counts as free. A
// free answer is only a hint, because the port can be taken before Listener::Start binds it, and
// DoAuth then chooses again.
bool IsPortActive(const QString& AHost, int APort) {
    QTcpSocket socket;
    socket.connectToHost(AHost, quint16(APort));
    const bool connected = socket.waitForConnected(3000);
    if (connected) socket.abort();
    return connected;
}

// The loopback HTTP listener: a QTcpServer on a thread of its own, answering each request through
// GoogleSignIn::HandleCallback.
struct GoogleSignIn::Listener {
    GoogleSignIn* owner;
    QThread thread;
    QObject context; // lives on the thread; the server and the sockets are its children
    QTcpServer* server = nullptr;

    // The context object moves to the thread before the thread starts, so every lambda queued to
    // it runs on that thread.
    explicit Listener(GoogleSignIn* o) : owner(o) {
        context.moveToThread(&thread);
        thread.setObjectName(QStringLiteral("Google callback listener"));
        thread.start();
    }
    // Stop queues onto the thread, so it must run while the thread still runs; quit and wait
    // follow it.
    ~Listener() {
        Stop();
        thread.quit();
        thread.wait();
    }

    // Starts listening on 127.0.0.1:port (stopping a running server first); false when the port is taken.
    bool Start(int port) {
        // Start and Stop block until the listener thread has run the lambda, so ok and server may
        // be used by reference. Calling them from the listener thread itself would deadlock.
        bool ok = false;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                delete server;
                server = new QTcpServer(&context);
                // The lambda captures the server it was made for, so Accept drains that server's
                // queue even after server has been replaced.
                QObject::connect(server, &QTcpServer::newConnection, server,
                                 [this, s = server] { Accept(s); });
                ok = server->listen(QHostAddress::LocalHost, quint16(port));
                if (!ok) {
                    delete server;
                    server = nullptr;
                }
            },
            Qt::BlockingQueuedConnection);
        return ok;
    }

    void Stop() {
        // Once the thread has stopped there is nothing to queue onto.
        if (!thread.isRunning()) return;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                delete server;
                server = nullptr;
            },
            Qt::BlockingQueuedConnection);
    }

    void Accept(QTcpServer* s) {
        while (QTcpSocket* socket = s->nextPendingConnection()) {
            socket->setParent(&context); // outlives the server while it finishes its answer
            // One buffer per socket, shared with the readyRead lambda, collects the request across
            // reads.
            auto buffer = std::make_shared<QByteArray>();
            // The timer is parented to the socket, so it goes away with a socket that is deleted
            // sooner.
            QTimer::singleShot(kConnectionMs, socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket, buffer] { Read(socket, *buffer); });
        }
    }

    void Read(QTcpSocket* socket, QByteArray& buffer) {
        // Once a reply has been written, further data on the socket is ignored.
        if (socket->property("answered").toBool()) return;
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        // Reading waits for the blank line that ends the headers. If the headers pass 16 KiB
        // without one, the request is refused.
        if (end < 0) {
            if (buffer.size() > kMaxRequestBytes) Reply(socket, {400, kFailurePage, false});
            return;
        }
        // Only the request line is used, such as "GET /?state=…&code=… HTTP/1.1" split into
        // method, target and version; the headers and any body are discarded.
        const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
        buffer.clear();
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 3 || !words[2].startsWith("HTTP/")) {
            Reply(socket, {400, kFailurePage, false});
            return;
        }
        const Answer answer = owner->HandleCallback(words[0], words[1]);
        Reply(socket, answer);
        // Sockets already accepted still finish their answers; only new connections stop.
        if (answer.stop && server) {
            // The code has arrived: nobody listens any more.
            server->close();
        }
    }

    // disconnectFromHost closes the connection only after the written answer has been sent.
    static void Reply(QTcpSocket* socket, const Answer& answer) {
        socket->setProperty("answered", true);
        socket->write(HttpAnswer(answer.status, answer.body));
        socket->disconnectFromHost();
    }
};

// The default opener hands the address to OpenWebAddress, and SetBrowserOpener replaces it.
GoogleSignIn::GoogleSignIn(const GoogleSettings& settings, QObject* parent)
    : QObject(parent), FSettings(settings), FOpener([](const QString& address) { OpenWebAddress(address); }) {
}

// The listener is destroyed first, because until it stops, its thread can still call
// HandleCallback on this object.
GoogleSignIn::~GoogleSignIn() {
    FListener.reset();
}

void GoogleSignIn::SetTimeout(int seconds) {
    FTimeout = seconds;
    if (FWeb) FWeb->SetTimeout(seconds);
}

WebClient& GoogleSignIn::Web() {
    if (!FWeb) {
        FWeb = std::make_unique<WebClient>();
        FWeb->SetTimeout(FTimeout);
        FWeb->SetUserAgent(FSettings.Agent);
    }
    return *FWeb;
}

void GoogleSignIn::ChooseCallbackPort() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = int(QRandomGenerator::global()->bounded(kFirstPort, kPortLimit));
        if (!IsPortActive(QStringLiteral("127.0.0.1"), port)) {
            SetCallbackPort(port);
            return;
        }
    }
    throw Error(QStringLiteral("No free port for the Google sign-in was found on 127.0.0.1"));
}

void GoogleSignIn::SetCallbackPort(int port) {
    FCallBackPort = port;
}

QString GoogleSignIn::CallBackURL() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(FCallBackPort);
}

void GoogleSignIn::SetBrowserOpener(std::function<void(const QString&)> opener) {
    FOpener = std::move(opener);
}

// The listener thread writes the tokens, so every read and write of them takes FLock.
QString GoogleSignIn::AccessToken() const {
    std::lock_guard lock(FLock);
    return FToken_Access;
}

bool GoogleSignIn::HasRefreshToken() const {
    std::lock_guard lock(FLock);
    return !FToken_Refresh.isEmpty();
}

void GoogleSignIn::SetTokens(const QString& access, const QString& refresh) {
    std::lock_guard lock(FLock);
    FToken_Access = access;
    FToken_Refresh = refresh;
}

void GoogleSignIn::ForgetTokens() {
    SetTokens({}, {});
}

TGoogleProfile GoogleSignIn::Profile() const {
    std::lock_guard lock(FLock);
    return FProfile;
}

QString GoogleSignIn::LastError() const {
    std::lock_guard lock(FLock);
    return FLastError;
}

// SignedIn means the current token works or a refresh produced a new one. ConsentStarted means the
// browser flow has begun, and its outcome comes later through WaitForCallback or the signals.
GoogleSignIn::StepResult GoogleSignIn::SignInStep(IGoogleContacts& contacts) {
    // Without a registered client nothing below can succeed; say so before any request goes out,
    // whichever contacts client is in use.
    if (FSettings.ClientId.isEmpty()) throw Error(QStringLiteral("Missing application key"));
    if (contacts.TestTokens()) return SignedIn;
    if (RefreshAccess()) return SignedIn;
    DoAuth();
    GetUserInfo();
    return ConsentStarted;
}

// Form-encodes the pairs in order: names are written as Latin-1 and values are percent-encoded.
// For example, {client_id, "a b"} and {grant_type, "refresh_token"} give
// "client_id=a%20b&grant_type=refresh_token".
QByteArray GoogleSignIn::TokenRequestBody(const QList<std::pair<QString, QString>>& parts) const {
    QByteArray body;
    for (const auto& [name, value] : parts) {
        if (!body.isEmpty()) body += '&';
        body += name.toLatin1() + '=' + Encode(value);
    }
    return body;
}

// The refresh token is copied under the lock, and the lock is released before the request, so the
// network wait does not hold up the listener thread.
bool GoogleSignIn::RefreshAccess() {
    QString refresh;
    {
        std::lock_guard lock(FLock);
        refresh = FToken_Refresh;
    }
    if (refresh.isEmpty()) return false;
    CheckGoogleEndpoints(FSettings);
    QList<std::pair<QString, QString>> parts = {{QStringLiteral("client_id"), FSettings.ClientId}};
    if (!FSettings.ClientSecret.isEmpty())
        parts.append({QStringLiteral("client_secret"), FSettings.ClientSecret});
    parts.append({QStringLiteral("refresh_token"), refresh});
    parts.append({QStringLiteral("grant_type"), QStringLiteral("refresh_token")});
    const WebResponse r =
        Web().Post(QUrl(FSettings.TokenEndpoint),
                   {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                   TokenRequestBody(parts));
    if (!r.ok()) return false; // refused (an expired or revoked refresh token): the caller asks for consent
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(r.Body, &error);
    // A successful answer that is not a JSON object throws. One without an access_token returns
    // false, as a refusal does.
    if (!json.isObject())
        throw Error(QStringLiteral("The Google token answer could not be read: %1").arg(error.errorString()));
    const QString access = json.object().value(QStringLiteral("access_token")).toString();
    if (access.isEmpty()) return false;
    std::lock_guard lock(FLock);
    FToken_Access = access;
    // When the answer names no refresh_token, the stored one is kept.
    const QString newRefresh = json.object().value(QStringLiteral("refresh_token")).toString();
    if (!newRefresh.isEmpty()) FToken_Refresh = newRefresh;
    return true;
}

// Returns the consent address, which is also handed to the opener when one is set.
QString GoogleSignIn::DoAuth() {
    if (FSettings.ClientId.isEmpty()) throw Error(QStringLiteral("Missing application key"));
    CheckGoogleEndpoints(FSettings);

    if (!FListener) FListener = std::make_unique<Listener>(this);
    // Ends a consent request still pending: its callback will find another state.
    FListener->Stop();
    // The first try uses the current port, and up to 20 more tries each choose a new one. Each of
    // those choices throws when no free port is found.
    bool listening = FListener->Start(FCallBackPort);
    for (int attempt = 0; !listening && attempt < 20; ++attempt) {
        // The port chosen at start-up was taken since: another free one gives another callback address.
        ChooseCallbackPort();
        listening = FListener->Start(FCallBackPort);
    }
    if (!listening) throw Error(QStringLiteral("The Google sign-in cannot listen on %1").arg(CallBackURL()));

    const QString state = RandomUrlSafe(32);
    const QString verifier = RandomUrlSafe(32); // 43 characters, as RFC 7636 asks at least
    // S256 challenge: the unpadded base64url of the SHA-256 of the verifier's characters. Only the
    // challenge goes to the browser; the verifier is kept for the code exchange.
    const QByteArray challenge =
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    {
        // Old tokens are dropped and the flow is marked pending before the browser opens, so a
        // callback that arrives right away finds its state.
        std::lock_guard lock(FLock);
        FToken_Access.clear();
        FToken_Refresh.clear();
        FState = state;
        FCodeVerifier = verifier;
        FRedirectURI = CallBackURL();
        FFlow = CallbackOutcome::Waiting;
        FFlowPending = true;
        FLastError.clear();
    }

    QByteArray scopes;
    // The scopes are joined by "+", each percent-encoded, in the query of the consent address.
    for (const QString& scope : FSettings.Scopes)
        scopes += (scopes.isEmpty() ? QByteArray() : QByteArray("+")) + Encode(scope);
    const QString address =
        FSettings.AuthorizationEndpoint + u'?' +
        QString::fromLatin1(
            "scope=" + scopes + "&state=" + Encode(state) + "&redirect_uri=" + Encode(CallBackURL()) +
            "&response_type=code" + "&client_id=" + Encode(FSettings.ClientId) + "&approval_prompt=force" +
            "&access_type=offline" + "&code_challenge=" + challenge + "&code_challenge_method=S256");
    if (FOpener) FOpener(address);
    return address;
}

// Runs on the listener thread for each request. When the answer's stop flag is set, the listener
// closes its server.
GoogleSignIn::Answer GoogleSignIn::HandleCallback(const QByteArray& method, const QByteArray& target) {
    const QUrl url(QString::fromLatin1(target));
    // Only the path "/" is the callback. Requests such as "/favicon.ico" get 404 without touching
    // the flow.
    if (!target.startsWith('/') || url.path() != QLatin1String("/"))
        return {404, "<BODY><HTML>Not found</HTML></BODY>", false};
    if (method != "GET") return {405, kFailurePage, false};

    const QUrlQuery query(url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    QString verifier, redirect, refused;
    {
        std::lock_guard lock(FLock);
        if (!FFlowPending || FState.isEmpty() || state != FState) {
            // Another request's callback (or a forged one): refused without touching the pending one.
            refused = FFlowPending
                          ? QStringLiteral("A Google sign-in callback with an unknown state was refused")
                          : QStringLiteral("A Google sign-in callback came when none was awaited");
        } else {
            // This state is used up: a second callback with it is refused.
            FState.clear();
            verifier = FCodeVerifier;
            redirect = FRedirectURI;
            FCodeVerifier.clear();
        }
    }
    // The refusal is announced on the owner's thread. Stop stays false, so the expected callback
    // can still arrive.
    if (!refused.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, refused] { Q_EMIT CallbackRefused(refused); }, Qt::QueuedConnection);
        return {400, kFailurePage, false};
    }

    // From here on the state is used up, so every outcome ends the flow and stops the listener.
    if (query.hasQueryItem(QStringLiteral("error"))) {
        // Google's error value is cut to 200 characters before it goes into the message.
        Finish(CallbackOutcome::Denied,
               QStringLiteral("Google sign-in refused: %1")
                   .arg(query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded).left(200)));
        return {200, kFailurePage, true};
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        Finish(CallbackOutcome::Denied, QStringLiteral("The Google sign-in callback carried no code"));
        return {200, kFailurePage, true};
    }

    QString failure;
    try {
        WebClient web; // this thread's own handle
        web.SetTimeout(FTimeout);
        web.SetUserAgent(FSettings.Agent);
        // The code goes back with the same redirect address the consent request carried and the
        // verifier whose challenge went with it. The secret is added only when one is configured.
        QList<std::pair<QString, QString>> parts = {{QStringLiteral("code"), code},
                                                    {QStringLiteral("client_id"), FSettings.ClientId}};
        if (!FSettings.ClientSecret.isEmpty())
            parts.append({QStringLiteral("client_secret"), FSettings.ClientSecret});
        parts.append({QStringLiteral("redirect_uri"), redirect});
        parts.append({QStringLiteral("grant_type"), QStringLiteral("authorization_code")});
        parts.append({QStringLiteral("code_verifier"), verifier});
        const WebResponse r =
            web.Post(QUrl(FSettings.TokenEndpoint),
                     {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                     TokenRequestBody(parts));
        const QJsonObject json = QJsonDocument::fromJson(r.Body).object();
        const QString access = json.value(QStringLiteral("access_token")).toString();
        // Success needs both an ok status and a non-empty access_token. The refresh token is
        // replaced by whatever the answer carries, even if that is empty.
        if (r.ok() && !access.isEmpty()) {
            {
                std::lock_guard lock(FLock);
                FToken_Access = access;
                FToken_Refresh = json.value(QStringLiteral("refresh_token")).toString();
            }
            Finish(CallbackOutcome::Received, {});
            return {200, kSuccessPage, true};
        }
        // The message gives the status line, or the bare status number when the line is empty. The
        // token endpoint's reason follows in parentheses when there is one.
        const QByteArray reason = ReasonOf(r.Body);
        failure =
            QStringLiteral("The Google code exchange failed: %1%2")
                .arg(
                    QString::fromLatin1(r.StatusLine.isEmpty() ? QByteArray::number(r.Status) : r.StatusLine),
                    reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromUtf8(reason)));
    } catch (const std::exception& e) {
        // No exception leaves the listener thread: an Error contributes its message, and any other
        // exception contributes its what().
        const auto* error = dynamic_cast<const Error*>(&e);
        failure = QStringLiteral("The Google code exchange failed: %1")
                      .arg(error ? error->message() : QString::fromLocal8Bit(e.what()));
    }
    Finish(CallbackOutcome::Denied, failure);
    return {200, kFailurePage, true};
}

// The flow is updated under the lock, and waiters in WaitForCallback are woken only after the lock
// is released.
void GoogleSignIn::Finish(CallbackOutcome outcome, const QString& error) {
    {
        std::lock_guard lock(FLock);
        FFlow = outcome;
        FFlowPending = false;
        FLastError = error;
    }
    FFlowChanged.notify_all();
    // The events run on the owner's thread, whatever way their receivers were connected.
    if (outcome == CallbackOutcome::Received)
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT ReceivedAccessToken(); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            this, [this, error] { Q_EMIT AccessDenied(error); }, Qt::QueuedConnection);
}

// The predicate covers both a Finish that already happened and spurious wake-ups. The result is
// TimedOut when the flow is still pending after the given time. If no flow is pending at the call,
// the last outcome is returned at once.
GoogleSignIn::CallbackOutcome GoogleSignIn::WaitForCallback(int milliseconds) {
    std::unique_lock lock(FLock);
    const bool ended =
        FFlowChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !FFlowPending; });
    if (!ended) return CallbackOutcome::TimedOut;
    return FFlow;
}

// Fetches the signed-in user's profile with the current token. It returns false without a token,
// in which case no request is sent, and also on any refusal.
bool GoogleSignIn::GetUserInfo() {
    const QString token = AccessToken();
    if (token.isEmpty()) return false;
    CheckGoogleEndpoints(FSettings);
    const WebResponse r =
        Web().Get(QUrl(FSettings.UserInfoEndpoint),
                  {{"Authorization", "Bearer " + token.toUtf8()}, {"Accept", "application/json"}});
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(r.Body, &error);
    // A body that is not a JSON object counts as a refusal when the status failed. A successful
    // status with such a body throws.
    if (!json.isObject()) {
        if (!r.ok()) return false; // a refusal without a JSON body
        throw Error(
            QStringLiteral("The Google user information could not be read: %1").arg(error.errorString()));
    }
    const QJsonObject o = json.object();
    if (o.contains(QStringLiteral("error")) || !r.ok()) return false;
    // Values go through QVariant, so a number such as a numeric id still becomes text, and a
    // missing value gives an empty string.
    const auto text = [&](const char* name) { return o.value(QLatin1String(name)).toVariant().toString(); };
    TGoogleProfile p;
    p.ID = text("id");
    p.Name = text("name");
    p.GivenName = text("given_name");
    p.FamilyName = text("family_name");
    p.Link = text("link");
    p.Gender = text("gender");
    p.Picture = text("picture");
    p.Email = text("email");
    p.Locale = text("locale");
    p.VerifiedEmail = o.value(QStringLiteral("verified_email")).toBool();
    // The profile is replaced whole under the lock, since Profile() may be read from other callers
    // at the same time.
    std::lock_guard lock(FLock);
    FProfile = p;
    return true;
}

} // namespace mrby
