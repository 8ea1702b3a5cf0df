// The program: the wizard, or with "-x" as the first argument the unattended run, which needs no
// display and so never creates a widget application.

#include "shell/Unattended.h"
#include "shell/gui/AppCloudAccounts.h"
#include "shell/gui/Application.h"
#include "shell/gui/MainForm.h"

#include <cstring>
#include <curl/curl.h>
#include <memory>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-x") == 0)
        return mrby::RunUnattendedMain(argc, argv); // makes a window-less application object itself
    // Before any thread starts: the network clients share libcurl's global state.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    mrby::Application app(argc, argv);
    mrby::TMainForm form;
    form.setCloudAccounts(std::make_unique<mrby::AppCloudAccounts>(form.settings()));
    form.show();
    return app.exec();
}
