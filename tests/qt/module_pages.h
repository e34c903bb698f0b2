// The module's own pages of a file, read through its entry points as any host
// reads them: what the plugin's images must equal.
#pragma once

#include <QImage>
#include <QVector>
#include <cstdint>
#include <string>

#include "host/module_loader.h"
#include "support/flic_builder.h"

struct ModulePage {
    int32_t result = 0;
    Bytes pixels;           // width x height indices, top row first
    QVector<QRgb> colours;  // 256 entries
    int32_t delay = 0;      // milliseconds, as the module gives it
};

class ModulePages {
  public:
    explicit ModulePages(const std::string& path);

    // fltInfo's answer; the description below is valid after success.
    int32_t identify();
    int32_t width() const { return info_.width; }
    int32_t height() const { return info_.height; }
    int32_t pageCount() const { return info_.pageCount; }

    // Page number, from 1.
    ModulePage page(int32_t number);

  private:
    HostFile file_;
    FileInfoRecord info_{};
};

// The plugin's image as the module's page: its indices and colour table.
ModulePage PageOfImage(const QImage& image);

// The FLIC delay a player is told for a page: a zero delay shown as 50 ms.
int32_t ShownDelay(int32_t moduleDelay);
