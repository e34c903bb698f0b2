// The FLIC file that the loader's pictures come from, and the module's pages
// of it as RGB pixbufs.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/module_loader.h"

// The module, loaded on first use and kept for the life of the process; null
// with error set when it cannot be loaded.
const FilterModule* SharedModule(GError** error);

// A file kept open for as long as pages are read from it. The module opens
// files by name: /proc/self/fd/N names this descriptor whatever becomes of
// the file's own name (the loader's temporary copy has none at all).
class SourceFile {
  public:
    explicit SourceFile(int fd);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

  private:
    int fd_;
    std::string name_;
};

// The file behind a stream that gdk-pixbuf opened: the file itself when it is
// a regular file, else a temporary copy of the stream.
std::shared_ptr<SourceFile> SourceOfStream(std::FILE* stream, GError** error);

// An empty temporary file without a name, for bytes that arrive piece by piece.
std::shared_ptr<SourceFile> TemporarySource(GError** error);
bool AppendToSource(const SourceFile& source, const guchar* bytes, size_t count, GError** error);

// A page that cannot be read: the file is truncated or damaged there.
bool IsDamage(int32_t result);

// One decoder cache of the module over the file: pages read in ascending
// order cost one frame each.
class PageReader {
  public:
    // identified: the file as another reader identified it, whose pictures
    // this one's pages are drawn into.
    PageReader(const FilterModule& module, std::shared_ptr<SourceFile> source,
               const IdentifiedState& identified = {});

    // Asks the module whether this is a FLIC file, and its size and pages.
    bool identify(FlicDescription* description, GError** error);

    // Page number (from 1) into pixbuf, an RGB picture of the file's size;
    // delayMs receives the page's delay. The module's result code.
    int32_t read(int32_t number, GdkPixbuf* pixbuf, int32_t* delayMs);

    const IdentifiedState& identified() const { return file_.identifiedState(); }

  private:
    std::shared_ptr<SourceFile> source_;
    HostFile file_;
};

// An RGB pixbuf of the animation's size; null with error set when there is
// no memory for it.
GdkPixbuf* NewPagePixbuf(const FlicDescription& description, GError** error);

// Sets error from a result code of the module for page number of pageCount.
void SetPageError(GError** error, int32_t result, int32_t number, int32_t pageCount);
