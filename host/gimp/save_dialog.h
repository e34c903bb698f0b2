// The export dialog: the default delay, whether it holds for every frame, and
// the postage stamp.
#pragma once

#include "host/gimp/flic_save.h"

// Shows the dialog with *options; true with them changed when the user
// exports, false when the export is cancelled.
bool RunSaveDialog(SaveOptions* options);
