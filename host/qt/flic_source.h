// The file that the filter module reads for a device that Qt hands to the
// plugin. The module opens files by name.
#pragma once

#include <QIODevice>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <string>

class FlicSource {
  public:
    // The device's own file when it is a file on disk read from its start;
    // otherwise (a buffer, a resource, a socket, a file read from elsewhere
    // than its start) a private temporary copy of the bytes the device has
    // from where it stands. Null with error set when they cannot be copied.
    static std::unique_ptr<FlicSource> Of(QIODevice* device, QString* error);

    // The name to hand to the module, in the file system's encoding.
    const std::string& path() const { return path_; }

  private:
    FlicSource() = default;

    std::string path_;
    std::unique_ptr<QTemporaryFile> copy_;
};
