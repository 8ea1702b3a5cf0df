#pragma once

#include <QApplication>

namespace mrby {

// The wizard's application object. Qt cannot carry an exception through its event loop, so an error
// that escapes an event handler is caught here and goes to the error log; the program carries on.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace mrby
