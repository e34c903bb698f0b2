// A FLIC animation as gdk-pixbuf plays it: page 1 as its static picture, and
// iterators that decode each page only when its time comes, one picture each,
// looping from the last page back to page 1.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string>

#include "host/gdk-pixbuf/page_source.h"

// Where the pages end before the file's header says they do.
struct Damage {
    int32_t shownPages = 0;  // the pages before the damage, which are played
    int64_t offset = 0;      // file offset of the first frame that is not whole
    std::string verdict;     // the frame walk's words for it: "truncated FLIC file", ...
    std::string what;        // and what is wrong
};

// The animation of the file, with page 1 decoded; null with error set when
// the file is no FLIC file or page 1 cannot be read. damage, when the file is
// shorter than its header says, tells where (shownPages is then below the
// page count).
GdkPixbufAnimation* NewFlicAnimation(const FilterModule& module, std::shared_ptr<SourceFile> source,
                                     FlicDescription* description, Damage* damage, GError** error);

// Page 1 of the animation (the static picture): not a new reference.
GdkPixbuf* FlicAnimationFirstPage(GdkPixbufAnimation* animation);
