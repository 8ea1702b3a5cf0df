#pragma once

#include <QString>
#include <stdexcept>

namespace mrby {

// The one error type of the program: a text for the user or the log. Subclasses exist only where a
// caller must tell cases apart.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A text that should have been a number, a date or a Boolean and is not.
class ConversionError : public Error {
public:
    using Error::Error;
};

// A file or folder that cannot be read or written.
class FileError : public Error {
public:
    using Error::Error;
};

} // namespace mrby
