#pragma once

// What the mains of the network tools (mrby-cloud, mrby-dav) share: libcurl set up for the whole run,
// one way of turning what ends a run into its message and exit status, and the address book set up
// with the passwords that the tools take from the environment only, never from the command line.

#include <QString>

#include <functional>

namespace mrby {

class TCDAddressbook;
struct ICloudSettings;
struct NetworkSettings;

// A wrong command line: the message, when there is one, is printed before the usage text.
struct UsageError {
    QString message;
};

// Runs `run` with libcurl set up and returns its exit status. A UsageError prints its message through
// `err` and `usage` to standard error and gives 2; any other error prints its text through `err` and
// gives 1, as does a network library that cannot be set up.
int RunNetworkTool(const char* usage, const std::function<void(const QString&)>& err,
                   const std::function<int()>& run);

// Sets the address book up with the settings (as ApplyNetworkSettings does) and signs it in as
// `user`, with the password in MRBY_PASSWORD and the proxy's in MRBY_PROXY_PASSWORD.
void ConnectWithEnvironmentPasswords(TCDAddressbook& book, const ICloudSettings& icloud,
                                     const NetworkSettings& network, const QString& user);

} // namespace mrby
