// Drives the module's entry points over one file the way the host file
// library does, with the work per file bounded. The fuzz targets and the
// replay of regression inputs share it, so that a kept input takes the same
// paths in both.
//
// Besides crashes, which the sanitizers catch, each drive checks what a host
// may rely on: every call answers with one of the module's result codes and
// returns holding the kernel resources it started with (less what it hands
// the host: a file's frame cache, a stamp's pixels), and the answers agree
// with each other where the format says they must.
#pragma once

#include <string>
#include <vector>

#include "host/module_loader.h"
#include "support/flic_builder.h"

// What went wrong while driving one file, one line each; empty when nothing did.
using DriveFaults = std::vector<std::string>;

using Drive = DriveFaults (*)(const FilterModule& module, const Bytes& contents);

// Drives run with a small limit on each bitmap's pixel storage, so that a
// declared size beyond it fails at once instead of making the input slow;
// false lets them run under the kernel's own limits, as a host does.
void LimitDriveBitmaps(bool small);

// fltInfo, then the pages in ascending order, a few out of order, and
// fltFreeData. A page drawn by continuing from the cache must equal the same
// page drawn afresh.
DriveFaults DriveReading(const FilterModule& module, const Bytes& contents);

// fltGetStamp, which must not change the file.
DriveFaults DriveStamp(const FilterModule& module, const Bytes& contents);

// fltDeletePage of the pages from 0 to frameCount + 1 and a few outside that
// range, each on a fresh copy of the file.
DriveFaults DriveDelete(const FilterModule& module, const Bytes& contents);

// fltSave of a small fixed image onto a copy of the file in each save mode;
// whatever is saved is then driven through reading and fltGetStamp.
DriveFaults DriveSave(const FilterModule& module, const Bytes& contents);
