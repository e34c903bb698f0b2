// Opening FLIC files in GIMP: every page as a layer, and the postage stamp as
// the thumbnail.
#pragma once

#include <glib.h>

// A new image of every page of the file, page 1 the bottom layer; -1 with
// *error set when the file cannot be opened. A file damaged after its first
// page opens up to the page before the damage, with a message naming it.
gint32 LoadFlicImage(const char* filename, GError** error);

// The file's postage stamp as a small image, or page 1 when it has none;
// *width and *height receive the animation's size. -1 with *error set when
// the file cannot be opened.
gint32 LoadFlicThumbnail(const char* filename, gint* width, gint* height, GError** error);
