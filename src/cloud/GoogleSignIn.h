#pragma once

// Signing in to Google as an installed application: OAuth 2.0 authorization code grant through the
// user's browser and a listener on the loopback address (RFC 8252), with PKCE S256 (RFC 7636) and a
// fresh random state for every consent request. No toolkit widgets: the wizard, mrby-cloud and the
// tests drive it the same way.
//
// How to use it
//
//   GoogleSignIn signIn(settings);          // settings: the <Google> section (Settings::googleSettings)
//   signIn.ChooseCallbackPort();            // at start-up: a free port 49152..65534 on 127.0.0.1
//   GoogleFeedClient contacts(settings, signIn);   // or any other IGoogleContacts
//
//   // Page 2's Next with Google:
//   if (signIn.SignInStep(contacts) == GoogleSignIn::ConsentStarted) {
//       // The consent page is open in the browser and the listener waits. Write the profile's e-mail
//       // (empty in a fresh run) as "UserEmail"; ReceivedAccessToken or AccessDenied follows later.
//   } // SignedIn: the token held works (or was refreshed); the group list stays as it is.
//
//   // When the token arrives (queued to the thread that owns signIn, i.e. the user-interface thread):
//   QObject::connect(&signIn, &GoogleSignIn::ReceivedAccessToken, [&] {
//       GetEContacts(contacts) -> ComboBox1 / GroupIDs;   // see GroupLists.h
//       signIn.GetUserInfo();
//       settings.writeString({}, "UserEmail", signIn.Profile().Email);
//   });
//   QObject::connect(&signIn, &GoogleSignIn::AccessDenied, [](const QString& why) { log why });
//
// A headless caller uses WaitForCallback instead of the signals (they are still emitted).
//
// The browser is opened through SetBrowserOpener (default: the desktop's handler for web addresses);
// tests and the command line set their own.
//
// Tokens live in this object only, for the program's run: they are never written to a file, a log or
// an error text, and they are sent only in the Authorization header. The listener binds 127.0.0.1 only,
// answers only the callback path, refuses a callback whose state is not the one of the pending consent
// request, and stops once a callback with the right state has been handled (a second one finds nobody
// listening).
//
// Threads: the public methods are called from one thread (the owner's). The listener runs on a thread
// of its own, exchanges the code there and hands the outcome to the owner's thread through the queued
// signals; the token fields are guarded by FLock.

#include "cloud/GoogleSettings.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace mrby {

class IGoogleContacts;
class WebClient;

// The signed-in user, from the user-info endpoint.
struct TGoogleProfile {
    QString ID, Name, GivenName, FamilyName, Link, Gender, Picture, Email, Locale;
    bool VerifiedEmail = false;
};

// True when a TCP connection to host:port can be opened (something listens there). A socket error
// gives false.
bool IsPortActive(const QString& AHost, int APort);

class GoogleSignIn : public QObject {
    Q_OBJECT

public:
    enum StepResult { SignedIn, ConsentStarted };
    enum class CallbackOutcome { Waiting, Received, Denied, TimedOut };

    explicit GoogleSignIn(const GoogleSettings& settings, QObject* parent = nullptr);
    ~GoogleSignIn() override;

    const GoogleSettings& Settings() const { return FSettings; }
    // Seconds each request may take (token, user information). Default 60.
    void SetTimeout(int seconds);

    // Picks a random port from 49152 to 65534 on which nothing answers on 127.0.0.1 and makes
    // "http://127.0.0.1:<port>/" the callback address.
    void ChooseCallbackPort();
    void SetCallbackPort(int port);
    int CallBackPort() const { return FCallBackPort; }
    QString CallBackURL() const;

    // Called with the consent address by DoAuth. Default: the desktop's handler for web addresses.
    void SetBrowserOpener(std::function<void(const QString& address)> opener);

    // The page-2 step: the token held works (TestTokens of the contacts client), or a refresh token
    // yields a new one: SignedIn. Otherwise the consent request starts (DoAuth, then GetUserInfo,
    // which normally finds no token yet): ConsentStarted. Without a client ID it throws
    // Error("Missing application key") before any request. Network failures throw.
    StepResult SignInStep(IGoogleContacts& contacts);

    // With a refresh token held: asks the token endpoint for a new access token; true when one came.
    // False without a refresh token or when the endpoint refused. Throws on a network failure or an
    // unreadable answer.
    bool RefreshAccess();

    // Starts a consent request: throws Error("Missing application key") without a client ID; forgets
    // both tokens; starts the listener (on the callback port, or on a new free one when that port was
    // taken meanwhile); opens the consent address with the browser opener; returns it at once.
    QString DoAuth();

    // Asks the user-info endpoint for the signed-in user's profile. True when it answered with a
    // profile; without a token or on a refusal the profile keeps what it held. Throws on a network
    // failure or an answer that is not JSON.
    bool GetUserInfo();
    TGoogleProfile Profile() const;

    QString AccessToken() const;
    bool HasRefreshToken() const;
    // Replaces both tokens (for a caller that obtained them another way, and for tests).
    void SetTokens(const QString& access, const QString& refresh);
    // Forgets both tokens.
    void ForgetTokens();

    // Blocks until the pending consent request has ended (token received or denied) or the time is up.
    // Needs no event loop in the calling thread.
    CallbackOutcome WaitForCallback(int milliseconds);
    // Why the last consent request ended without a token (empty when it did not).
    QString LastError() const;

Q_SIGNALS:
    // The code arrived and was exchanged for tokens. Like the two below, it is queued to the thread
    // that owns this object and emitted there (that thread needs an event loop to see it).
    void ReceivedAccessToken();
    // The consent request ended without a token: consent refused, no code, or the exchange failed.
    void AccessDenied(const QString& reason);
    // A callback that did not belong to the pending request (another state, or none pending) was
    // refused; the listener goes on waiting. For the log.
    void CallbackRefused(const QString& reason);

private:
    struct Listener;
    struct Answer {
        int status;
        QByteArray body;
        bool stop;
    };
    // Runs on the listener's thread for every request that reached it.
    Answer HandleCallback(const QByteArray& method, const QByteArray& target);
    void Finish(CallbackOutcome outcome, const QString& error);
    WebClient& Web();
    QByteArray TokenRequestBody(const QList<std::pair<QString, QString>>& parts) const;

    GoogleSettings FSettings;
    std::atomic<int> FTimeout{60}; // read by the listener's thread too
    int FCallBackPort = 8888;
    std::function<void(const QString&)> FOpener;
    std::unique_ptr<WebClient> FWeb; // the owner thread's requests
    std::unique_ptr<Listener> FListener;

    mutable std::mutex FLock; // guards the fields below, which the listener's thread writes
    std::condition_variable FFlowChanged;
    QString FToken_Access;
    QString FToken_Refresh;
    TGoogleProfile FProfile;
    QString FState;        // of the pending consent request; empty when none is pending
    QString FCodeVerifier; // its PKCE verifier
    QString FRedirectURI;  // the callback address it named
    CallbackOutcome FFlow = CallbackOutcome::Waiting;
    bool FFlowPending = false;
    QString FLastError;
};

} // namespace mrby
