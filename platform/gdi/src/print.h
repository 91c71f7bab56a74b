// A printer DC's document in progress.
#pragma once

#include <string>
#include <vector>

namespace telvio::gdi {

struct PrintJob {
    int id = 0;
    std::string docName; // file-name safe
    int pages = 0;       // pages started so far
    bool inPage = false;
    std::vector<std::string> written; // host paths of the finished pages
};

} // namespace telvio::gdi
