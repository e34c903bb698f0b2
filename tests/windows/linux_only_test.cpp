// Tests of the Linux build that have no Windows form, each with its reason;
// the lock and the kill sweep have Windows forms of their own.
#include <gtest/gtest.h>

namespace {

TEST(LinuxOnly, KernelFiles) {
    GTEST_SKIP() << "kernel_files_test: FIFOs, symbolic links, permissions and fork are POSIX's";
}

TEST(LinuxOnly, EditCrash) {
    GTEST_SKIP() << "edit_crash_test: the power-cut and kill sweeps fork (see WindowsKillSweep)";
}

TEST(LinuxOnly, EditRecovery) {
    GTEST_SKIP()
        << "edit_recovery_test: crashes fork, and other users are setpriv's and setresuid's";
}

TEST(LinuxOnly, EditFullDisk) {
    GTEST_SKIP() << "edit_full_disk_test: needs a small tmpfs mounted for the test";
}

}  // namespace
