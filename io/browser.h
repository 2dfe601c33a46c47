// Starting the person's browser on a page.
#pragma once
#include <string>

// Opens a page with $BROWSER (its first ":"-separated entry, run with the page as its one argument)
// or else xdg-open, started with fork and exec without a shell and not waited for. False when the
// program could not be started.
bool openInBrowser(const std::string& page);
