#pragma once

// Hands a web address to the desktop, which opens it in the user's browser (or mail program).

#include <QString>

namespace mrby {

// Opens an http, https or mailto address with the desktop's default program; the address is passed
// as a single argument, never through a shell. Throws Error for an address of another kind (a
// settings file must not be able to start a local program) and when the desktop has no opener.
void OpenWebAddress(const QString& address);

} // namespace mrby
