// A printer DC's document in progress.
#pragma once

#include "pagerecord.h"

#include <memory>
#include <string>
#include <vector>

namespace telvio::gdi {

class PdfDocument;

struct PrintJob {
    PrintJob();
    ~PrintJob();
    int id = 0;
    std::string docName; // file-name safe
    int pages = 0;       // pages started so far
    bool inPage = false;
    std::vector<std::string> written; // host paths of the finished pages
    PageRecord page;                  // what the page in progress drew
    std::unique_ptr<PdfDocument> pdf; // the job's PDF, a page added at each EndPage
};

} // namespace telvio::gdi
