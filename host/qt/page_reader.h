// The filter module's pages of one FLIC file, as Qt images.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <string>

#include "host/module_loader.h"

// The module, loaded on first use and kept for the life of the process; null
// with error set when it cannot be loaded.
const FilterModule* SharedModule(QString* error);

// One decoder cache of the module over the file: pages read in ascending
// order cost one frame each, and a page before the last one read starts the
// drawing again from the first frame.
class PageReader {
  public:
    PageReader(const FilterModule& module, std::string path);

    const std::string& path() const { return file_.path(); }

    // Asks the module whether this is a FLIC file, and its size and pages;
    // false with error set when it is not.
    bool identify(FlicDescription* description, QString* error);

    // Page number (from 1) as an 8-bit indexed image of the animation's size
    // with the page's colour table; delayMs receives the page's delay. The
    // module's result code, or RESULT_NO_MEMORY when there is no image.
    int32_t read(int32_t number, const FlicDescription& description, QImage* image,
                 int32_t* delayMs);

    // Whether the name now leads to another file than the one identified, or
    // the file was written since: the module then refuses its pages.
    bool changedSinceIdentified() const { return file_.changedSinceIdentified(); }

  private:
    HostFile file_;
};
