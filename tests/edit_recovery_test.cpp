// What becomes of an edit cut short once users and other programs go on
// with the file: each case crashes an edit through the exported entry points
// in a forked child, does what a user might do next, and then opens the file
// again. The undo data of an edit lies inside the file it edits, so every
// name of the file finds it, a file another program replaced or rewrote is
// read as that program left it, and nothing at any other name is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "support/edit_crash_fixtures.h"
#include "support/ffmpeg_reader.h"
#include "support/file_size_limit.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"

namespace {

using namespace crash;

// Every page of the file as the module reads it; empty when it cannot.
std::vector<Bytes> PagesOf(const std::string& path) {
    HostFile host(Module(), path);
    FileInfoRecord info{};
    int32_t page = 1;
    if (Identify(host, &info, &page) != RESULT_SUCCESS) return {};
    std::vector<Bytes> pages;
    for (int32_t p = 1; p <= info.pageCount; ++p) {
        LoadedPage loaded = LoadPage(host, p);
        if (loaded.result != RESULT_SUCCESS) return {};
        pages.push_back(loaded.pixels());
    }
    return pages;
}

// The postage stamp fltGetStamp gives, row after row; empty when none.
Bytes StampOf(const std::string& path) {
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{path.c_str(), &bitmap};
    Bytes pixels;
    if (Module().getStamp(&request) == RESULT_SUCCESS) {
        Bytes row(size_t(bitmap.bytesPerRow));
        for (int32_t y = 0; y < bitmap.height; ++y) {
            const int32_t got = KernelBitmapGetRow(&bitmap, row.data(), y, bitmap.bytesPerRow);
            pixels.insert(pixels.end(), row.begin(), row.begin() + std::max(got, 0));
        }
    }
    KernelBitmapFree(&bitmap);
    return pixels;
}

int32_t InsertAtPageOne(const std::string& path) {
    return SaveImage(path, 0, OPTION_FLAG_INSERT, 1);
}

int32_t Append(const std::string& path) {
    return SaveImage(path, SAVE_FLAG_APPEND, 0, 0, 31);
}

int64_t StepsOf(const std::function<int32_t(const std::string&)>& edit, const std::string& path) {
    const int64_t before = KernelTestSteps();
    EXPECT_EQ(edit(path), RESULT_SUCCESS);
    return KernelTestSteps() - before;
}

// Kills the edit at the step, in a child.
void KillAt(const std::function<int32_t(const std::string&)>& edit, const std::string& path,
            int64_t step) {
    const int status = InChild([&] {
        KernelTestExitAtStep(step);
        edit(path);
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), KERNEL_TEST_EXIT_STATUS);
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// One file, a/A.flc, with a second name in another folder, b/B.flc, and
// another animation beside them; the folders are shared (mode 1777), as a
// second user plants names in them.
struct Scene {
    SweepFolder root;
    std::string a = root.file("a/A.flc");
    std::string b = root.file("b/B.flc");
    std::string other = root.file("other.flc");
    Bytes before, otherBytes, appended;
    std::vector<Bytes> beforePages, otherPages;
    Bytes beforeStamp;
    int64_t insertSteps = 0;

    Scene() {
        for (const char* folder : {"a", "b"}) {
            const std::string path = root.file(folder);
            mkdir(path.c_str(), 0777);
            chmod(path.c_str(), 01777);
        }
        const std::string scratch = root.file("scratch.flc");
        before = Animation(scratch);
        beforePages = PagesOf(scratch);
        beforeStamp = StampOf(scratch);
        EXPECT_EQ(Append(scratch), RESULT_SUCCESS);
        appended = ReadBytes(scratch);
        WriteBytes(scratch, before);
        insertSteps = StepsOf(InsertAtPageOne, scratch);
        EXPECT_EQ(SaveImage(other, 0, 0, 1, 50), RESULT_SUCCESS);
        EXPECT_EQ(SaveImage(other, SAVE_FLAG_APPEND, 0, 0, 51), RESULT_SUCCESS);
        otherBytes = ReadBytes(other);
        otherPages = PagesOf(other);
        unlink(scratch.c_str());
    }

    // The file as it was, then an insert through a/A.flc killed halfway:
    // its undo data is on the disk and the file half changed.
    void crash() {
        unlink(a.c_str());
        unlink(b.c_str());
        WriteBytes(a, before);
        ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(KillAt(InsertAtPageOne, a, insertSteps - 3));
        ASSERT_TRUE(HasUndoData(a));
        ASSERT_NE(ReadBytes(a), before);
    }
};

struct Case {
    const char* what;
    int runs;
    std::function<void(Scene&)> action;
    std::function<void(Scene&)> expect;
};

void ExpectOld(const std::string& path, const Scene& s, const char* what) {
    EXPECT_EQ(PagesOf(path), s.beforePages) << what;
    EXPECT_EQ(ReadBytes(path), s.before) << what;
}

void ExpectOther(const std::string& path, const Scene& s, const char* what) {
    EXPECT_EQ(PagesOf(path), s.otherPages) << what;
    EXPECT_EQ(ReadBytes(path), s.otherBytes) << what;
}

TEST(EditRecovery, WhatFollowsACrash) {
    const std::vector<Case> cases = {
        {"nothing: the next open rolls the edit back", 1, [](Scene&) {},
         [](Scene& s) {
             const int64_t recovered = KernelFileRecoveredEdits();
             ExpectOld(s.a, s, "nothing");
             EXPECT_EQ(KernelFileRecoveredEdits(), recovered + 1);
         }},
        {"rm F; cp other F: the other animation", 20,
         [](Scene& s) {
             ASSERT_EQ(Shell("rm '" + s.a + "' && cp '" + s.other + "' '" + s.a + "'"), 0);
         },
         [](Scene& s) { ExpectOther(s.a, s, "rm; cp"); }},
        {"cp other F over it: the other animation", 1,
         [](Scene& s) { ASSERT_EQ(Shell("cp '" + s.other + "' '" + s.a + "'"), 0); },
         [](Scene& s) {
             ExpectOther(s.a, s, "cp over");
             ExpectOther(s.b, s, "cp over, the other name");
         }},
        {"another program rewrites its header in place: left as it made it", 1,
         [](Scene& s) {
             ASSERT_EQ(Shell("dd if='" + s.other + "' of='" + s.a +
                             "' bs=128 count=1 conv=notrunc status=none"),
                       0);
         },
         [](Scene& s) {
             const Bytes rewritten = ReadBytes(s.a);
             const int32_t file = KernelFileOpen(s.a.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
             EXPECT_GT(file, 0);
             EXPECT_EQ(KernelFileOpenStatus(), KERNEL_FILE_STALE_UNDO);
             KernelFileClose(file);
             EXPECT_EQ(ReadBytes(s.a), rewritten);
         }},
        {"opened through its other name, in another folder: the old animation", 1, [](Scene&) {},
         [](Scene& s) {
             ExpectOld(s.b, s, "the other name");
             EXPECT_EQ(ReadBytes(s.a), s.before);
         }},
        {"edited through its other name: that edit stays", 1,
         [](Scene& s) { ASSERT_EQ(Append(s.b), RESULT_SUCCESS); },
         [](Scene& s) {
             EXPECT_EQ(ReadBytes(s.a), s.appended);
             EXPECT_EQ(PagesOf(s.a).size(), s.beforePages.size() + 1);
             EXPECT_EQ(ReadBytes(s.a), s.appended) << "an edit through the other name was undone";
         }},
        {"copied: the copy is the old animation", 1,
         [](Scene& s) {
             ASSERT_EQ(Shell("cp '" + s.a + "' '" + s.root.file("copy.flc") + "'"), 0);
         },
         [](Scene& s) { ExpectOld(s.root.file("copy.flc"), s, "the copy"); }},
        {"read by a user who may write neither it nor its folder: the old animation", 1,
         [](Scene& s) {
             chmod(s.a.c_str(), 0644);
             chmod(s.root.file("a").c_str(), 0755);
             chmod(s.root.file("b").c_str(), 0755);
         },
         [](Scene& s) {
             const Bytes hot = ReadBytes(s.a);
             for (const std::string* name : {&s.a, &s.b}) {
                 const int status = AsAnotherUser([&] {
                     if (access(name->c_str(), W_OK) == 0) _exit(2);
                     const int32_t file = KernelFileOpen(name->c_str(), KERNEL_OPEN_READ, 0x100);
                     const bool through = KernelFileOpenStatus() == KERNEL_FILE_READ_BEFORE_EDIT;
                     // Byte for byte the old file, as long as it was.
                     Bytes seen(s.before.size() + 100);
                     const bool whole =
                         KernelFileSeek(file, 0, KERNEL_SEEK_END) == int32_t(s.before.size()) &&
                         KernelFileSeek(file, 0, KERNEL_SEEK_SET) == 0 &&
                         KernelFileRead(file, seen.data(), int32_t(seen.size())) ==
                             int32_t(s.before.size()) &&
                         Bytes(seen.begin(), seen.begin() + long(s.before.size())) == s.before;
                     KernelFileClose(file);
                     if (!whole) _exit(3);
                     const bool stamp = !s.beforeStamp.empty() && StampOf(*name) == s.beforeStamp;
                     _exit(through && stamp && PagesOf(*name) == s.beforePages ? 0 : 1);
                 });
                 EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << *name << status;
             }
             EXPECT_EQ(ReadBytes(s.a), hot) << "a reader that may not write changed the file";
             ExpectOld(s.a, s, "then opened by its owner");
         }},
        {"names planted at the old journal's name by another user: never touched", 1,
         [](Scene& s) {
             const std::string journal = s.root.file("a/.A.flc.flic-journal");
             const std::string secret = s.root.file("secret");
             WriteBytes(secret, Bytes(10, 's'));
             ASSERT_EQ(ShellAsAnotherUser("ln -s " + secret + " " + journal + " && mkfifo " +
                                          journal + "-fifo && mkdir " + journal +
                                          "-dir && echo theirs > " + journal + "-file"),
                       0);
         },
         [](Scene& s) {
             const std::string journal = s.root.file("a/.A.flc.flic-journal");
             ExpectOld(s.a, s, "planted");
             EXPECT_EQ(Append(s.a), RESULT_SUCCESS);
             EXPECT_EQ(ReadBytes(s.a), s.appended);
             EXPECT_EQ(ReadBytes(s.root.file("secret")), Bytes(10, 's'));
             EXPECT_EQ(ReadBytes(journal + "-file"), Bytes({'t', 'h', 'e', 'i', 'r', 's', '\n'}));
             struct stat status;
             EXPECT_TRUE(lstat(journal.c_str(), &status) == 0 && S_ISLNK(status.st_mode));
             EXPECT_TRUE(lstat((journal + "-fifo").c_str(), &status) == 0 &&
                         S_ISFIFO(status.st_mode));
             EXPECT_TRUE(lstat((journal + "-dir").c_str(), &status) == 0 &&
                         S_ISDIR(status.st_mode));
         }},
    };
    for (const Case& c : cases) {
        Scene scene;
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run + 1));
            ASSERT_NO_FATAL_FAILURE(scene.crash());
            ASSERT_NO_FATAL_FAILURE(c.action(scene));
            c.expect(scene);
            if (HasFailure()) return;
        }
    }
}

// Killed at every step of an edit through one name, opened through the
// other: the old animation or the new one; and an edit through the other
// name then is never undone by an open of the first.
TEST(EditRecovery, KilledThroughOneNameOpenedThroughTheOther) {
    Scene s;
    const std::string scratch = s.root.file("scratch.flc");
    WriteBytes(scratch, s.before);
    ASSERT_EQ(InsertAtPageOne(scratch), RESULT_SUCCESS);
    const Bytes inserted = ReadBytes(scratch);
    for (int64_t step = 1; step <= s.insertSteps; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step) + " of " +
                     std::to_string(s.insertSteps));
        unlink(s.a.c_str());
        unlink(s.b.c_str());
        WriteBytes(s.a, s.before);
        ASSERT_EQ(link(s.a.c_str(), s.b.c_str()), 0);
        const int status = InChild([&] {
            KernelTestExitAtStep(step);
            InsertAtPageOne(s.a);
        });
        ASSERT_TRUE(WIFEXITED(status));
        const std::vector<Bytes> pages = PagesOf(s.b);
        const Bytes now = ReadBytes(s.b);
        ASSERT_TRUE(now == s.before || now == inserted) << "neither the old nor the new animation";
        EXPECT_EQ(pages.size(), now == s.before ? s.beforePages.size() : s.beforePages.size() + 1);
        ASSERT_EQ(Append(s.b), RESULT_SUCCESS);
        const Bytes appended = ReadBytes(s.b);
        EXPECT_EQ(PagesOf(s.a).size(), pages.size() + 1);
        EXPECT_EQ(ReadBytes(s.a), appended) << "the edit through the other name was undone";
        if (HasFailure()) return;
    }
}

// Names that another user planted where the journal of an edit used to be,
// in a shared folder: every kill of an edit still leaves the old or the new
// animation, and nothing planted is written, followed or removed.
TEST(EditRecovery, PlantedNamesChangeNothing) {
    Scene s;
    const std::string journal = s.root.file("a/.A.flc.flic-journal");
    const std::string secret = s.root.file("secret");
    WriteBytes(secret, Bytes(10, 's'));
    chmod(secret.c_str(), 0600);
    struct Plant {
        const char* what;
        std::string command;
        std::function<bool()> untouched;
    };
    const std::vector<Plant> plants = {
        {"a regular file", "echo theirs > " + journal,
         [&] {
             return ReadBytes(journal) == Bytes({'t', 'h', 'e', 'i', 'r', 's', '\n'});
         }},
        {"a symbolic link", "ln -s " + secret + " " + journal,
         [&] {
             struct stat status;
             return lstat(journal.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
                    ReadBytes(secret) == Bytes(10, 's');
         }},
        {"a FIFO", "mkfifo " + journal,
         [&] {
             struct stat status;
             return lstat(journal.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
         }},
        {"a folder", "mkdir " + journal,
         [&] {
             struct stat status;
             return lstat(journal.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
         }},
    };
    const std::string scratch = s.root.file("scratch.flc");
    WriteBytes(scratch, s.before);
    ASSERT_EQ(DeletePage(scratch, 1), RESULT_SUCCESS);
    const Bytes deleted = ReadBytes(scratch);
    WriteBytes(scratch, s.before);
    const int64_t steps = StepsOf([](const std::string& p) { return DeletePage(p, 1); }, scratch);
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        Shell("rm -rf '" + journal + "'");
        ASSERT_EQ(ShellAsAnotherUser(plant.command), 0);
        int silent = 0, damaged = 0;
        for (int64_t step = 1; step <= steps; ++step) {
            WriteBytes(s.a, s.before);
            const int status = InChild([&] {
                KernelTestExitAtStep(step);
                DeletePage(s.a, 1);
            });
            ASSERT_TRUE(WIFEXITED(status));
            const std::vector<Bytes> pages = PagesOf(s.a);
            const Bytes now = ReadBytes(s.a);
            if (now != s.before && now != deleted) ++(pages.empty() ? damaged : silent);
        }
        EXPECT_EQ(silent, 0);
        EXPECT_EQ(damaged, 0);
        WriteBytes(s.a, s.before);
        EXPECT_EQ(DeletePage(s.a, 1), RESULT_SUCCESS);
        EXPECT_EQ(ReadBytes(s.a), deleted);
        EXPECT_TRUE(plant.untouched());
    }
}

// Undo data that is not an interrupted edit of the file as it is now is
// never applied: a trailer that does not hold, and records whose check fails
// (the edit had not yet changed the file; only the undo data goes).
TEST(EditRecovery, UndoDataThatDoesNotHoldIsNotApplied) {
    Scene s;
    ASSERT_NO_FATAL_FAILURE(s.crash());
    const Bytes hot = ReadBytes(s.a);
    Bytes tornTrailer = hot;
    tornTrailer[tornTrailer.size() - 20] ^= 0x40;
    WriteBytes(s.a, tornTrailer);
    EXPECT_EQ(KernelFileClose(KernelFileOpen(s.a.c_str(), KERNEL_OPEN_READ_WRITE, 0x80)), 1);
    EXPECT_EQ(KernelFileOpenStatus(), KERNEL_FILE_OPENED);
    EXPECT_EQ(ReadBytes(s.a), tornTrailer);
    // The records' check fails: cut away, the rest of the file left.
    const FlicLayout layout = ReadLayout(s.before);
    ASSERT_EQ(layout.error, "");
    Bytes tornRecords = s.before;
    tornRecords.insert(tornRecords.end(), hot.begin() + s.before.size(), hot.end());
    tornRecords[s.before.size() + 40] ^= 1;
    WriteBytes(s.a, tornRecords);
    EXPECT_EQ(PagesOf(s.a), s.beforePages);
    EXPECT_EQ(ReadBytes(s.a), s.before);
}

// A save that makes a new file, killed at every step or cut off by a power
// cut at every sync: the name holds nothing or the whole file, and what a
// crash leaves under a temporary name goes with the next save there.
TEST(EditRecovery, ANewFileAppearsWholeOrNotAtAll) {
    SweepFolder folder;
    const std::string path = folder.file("new.flc");
    const auto save = [&] { return SaveImage(path, 0, 0, 1); };
    const int64_t stepsBefore = KernelTestSteps(), syncsBefore = KernelTestSyncs();
    ASSERT_EQ(save(), RESULT_SUCCESS);
    const int64_t steps = KernelTestSteps() - stepsBefore;
    const int64_t syncs = KernelTestSyncs() - syncsBefore;
    const Bytes whole = ReadBytes(path);
    if (FfmpegInstalled()) {
        const FfmpegView view = ReadWithFfmpeg(path);
        EXPECT_EQ(view.failure, "");
        EXPECT_EQ(view.frames.size(), 2u) << "the page and the ring frame";
    }
    int nothing = 0, complete = 0;
    const auto check = [&](const std::string& what) {
        SCOPED_TRACE(what);
        if (!Exists(path)) {
            ++nothing;
            HostFile host(Module(), path);
            FileInfoRecord info{};
            int32_t page = 1;
            EXPECT_NE(Identify(host, &info, &page), RESULT_SUCCESS);
            return;
        }
        ++complete;
        EXPECT_EQ(ReadBytes(path), whole) << "a partial file at the name";
        EXPECT_EQ(PagesOf(path).size(), 1u);
        unlink(path.c_str());
    };
    for (int64_t step = 1; step <= steps; ++step) {
        unlink(path.c_str());
        const int status = InChild([&] {
            KernelTestExitAtStep(step);
            save();
        });
        ASSERT_TRUE(WIFEXITED(status));
        check("killed at step " + std::to_string(step) + " of " + std::to_string(steps));
        if (HasFailure()) return;
    }
    for (PowerCut model : kPowerCuts) {
        for (int64_t sync = 1; sync <= syncs; ++sync) {
            for (int64_t keep = 0;; ++keep) {
                unlink(path.c_str());
                const int status = InChild([&] {
                    ArmPowerCut(model, sync, keep);
                    save();
                });
                ASSERT_TRUE(WIFEXITED(status));
                check(std::string(NameOf(model)) + ", power cut at sync " + std::to_string(sync) +
                      ", keep " + std::to_string(keep));
                if (HasFailure() || WEXITSTATUS(status) != KERNEL_TEST_POWER_CUT_STATUS) break;
            }
        }
    }
    EXPECT_GT(nothing, 0);
    EXPECT_GT(complete, 0);
    // A crash leaves a temporary file; the next save removes it.
    const auto leftovers = [&] {
        return Shell("ls -a '" + folder.path() + "' | grep -q '^\\.new\\.flc\\.flic-new-'") == 0;
    };
    unlink(path.c_str());
    const int status = InChild([&] {
        KernelTestExitAtStep(steps / 2);
        save();
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(leftovers());
    EXPECT_FALSE(Exists(path));
    unlink(path.c_str());
    ASSERT_EQ(save(), RESULT_SUCCESS);
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(ReadBytes(path), whole);
}

// What another user, or a link, holds at a temporary name is not the save's:
// it is left alone, and the save takes another name.
TEST(EditRecovery, ANewFileLeavesOthersTemporaryNamesAlone) {
    SweepFolder folder;
    const std::string path = folder.file("new.flc");
    const std::string victim = folder.file("victim");
    WriteBytes(victim, Bytes(5, 'v'));
    const std::string theirs = folder.file(".new.flc.flic-new-1-0");
    ASSERT_EQ(ShellAsAnotherUser("echo theirs > " + theirs), 0);
    const int status = InChild([&] {
        const std::string next =
            folder.file(".new.flc.flic-new-" + std::to_string(getpid()) + "-0");
        if (symlink(victim.c_str(), next.c_str()) != 0) _exit(2);
        _exit(SaveImage(path, 0, 0, 1) == RESULT_SUCCESS &&
                      ReadLayout(ReadBytes(path)).frameCount == 1
                  ? 0
                  : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadBytes(victim), Bytes(5, 'v'));
    EXPECT_TRUE(Exists(theirs));
}

// Two saves that make the same new file: the first to finish gives it its
// name, and the other is refused as if that file's editor held it.
TEST(EditRecovery, TwoNewFilesNeverReplaceEachOther) {
    SweepFolder folder;
    const std::string path = folder.file("new.flc");
    const int32_t first = KernelFileOpen(path.c_str(), KERNEL_OPEN_STAGE, 0x80);
    const int32_t second = KernelFileOpen(path.c_str(), KERNEL_OPEN_STAGE, 0x80);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(KernelFileWrite(first, "first", 5), 5);
    EXPECT_EQ(KernelFileWrite(second, "second", 6), 6);
    EXPECT_EQ(KernelFilePublish(second), 1);
    EXPECT_EQ(KernelFilePublish(first), -1);
    EXPECT_EQ(KernelFileOpenStatus(), KERNEL_FILE_BUSY);
    EXPECT_EQ(KernelFileClose(first), 1);
    EXPECT_EQ(KernelFileClose(second), 1);
    EXPECT_EQ(ReadBytes(path), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
    // A link to nothing at the name is never followed to make its target.
    const std::string dangling = folder.file("dangling.flc");
    ASSERT_EQ(symlink(folder.file("target.flc").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(SaveImage(dangling, 0, 0, 1), RESULT_OPEN_RW_FAILED);
    EXPECT_EQ(KernelFileOpenStatus(), KERNEL_FILE_NOT_OPENED);
    EXPECT_FALSE(Exists(folder.file("target.flc")));
    EXPECT_EQ(Shell("ls -a '" + folder.path() + "' | grep -q flic-new"), 256)
        << "a temporary name is left";
}

// Names up to the longest a folder takes: saved new, edited, recovered after
// a crash, and staged under a shortened temporary name.
TEST(EditRecovery, NamesOfEveryLengthUpToTheLimit) {
    SweepFolder folder;
    for (size_t length : {size_t{230}, size_t{242}, size_t{250}, size_t{255}}) {
        const std::string path = folder.file(std::string(length - 4, 'n') + ".flc");
        SCOPED_TRACE(length);
        ASSERT_EQ(SaveImage(path, 0, 0, 1), RESULT_SUCCESS);
        ASSERT_EQ(Append(path), RESULT_SUCCESS);
        const Bytes two = ReadBytes(path);
        EXPECT_EQ(PagesOf(path).size(), 2u);
        const int64_t steps = StepsOf(InsertAtPageOne, path);
        WriteBytes(path, two);
        ASSERT_NO_FATAL_FAILURE(KillAt(InsertAtPageOne, path, steps - 3));
        EXPECT_EQ(PagesOf(path).size(), 2u);
        EXPECT_EQ(ReadBytes(path), two);
        // A crashed save's temporary file goes with the next save.
        unlink(path.c_str());
        const int status = InChild([&] {
            KernelTestExitAtStep(3);
            SaveImage(path, 0, 0, 1);
        });
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(Shell("ls -a '" + folder.path() + "' | grep -q flic-new"), 0);
        unlink(path.c_str());
        ASSERT_EQ(SaveImage(path, 0, 0, 1), RESULT_SUCCESS);
        EXPECT_NE(Shell("ls -a '" + folder.path() + "' | grep -q flic-new"), 0);
        unlink(path.c_str());
    }
}

// Under a file-size limit at every length around the edit's, an edit either
// lands or leaves the file as it was, byte for byte, without undo data.
TEST(EditRecovery, AnEditUnderAFileSizeLimitLeavesTheFileWhole) {
    Scene s;
    const std::string scratch = s.root.file("scratch.flc");
    WriteBytes(scratch, s.before);
    ASSERT_EQ(InsertAtPageOne(scratch), RESULT_SUCCESS);
    const Bytes inserted = ReadBytes(scratch);
    const size_t most = inserted.size() + s.before.size() + 1024;
    int landed = 0, refused = 0;
    for (size_t limit = s.before.size(); limit <= most; limit += 61) {
        WriteBytes(s.a, s.before);
        const int status = InChild([&] {
            FileSizeLimit lowered(limit);
            _exit(InsertAtPageOne(s.a) == RESULT_SUCCESS ? 0 : 1);
        });
        ASSERT_TRUE(WIFEXITED(status)) << limit;
        const Bytes now = ReadBytes(s.a);
        if (WEXITSTATUS(status) == 0) {
            ++landed;
            EXPECT_EQ(now, inserted) << "limit " << limit;
        } else {
            ++refused;
            EXPECT_EQ(now, s.before) << "limit " << limit;
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(landed, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

// A rollback that meets a file-size limit below the bytes it puts back (the
// limit lowered after the undo data was written) is done again without it,
// and leaves the file whole, without undo data.
TEST(EditRecovery, ARollBackIsRetriedWithoutTheFileSizeLimit) {
    SweepFolder folder;
    const std::string path = folder.file("a.flc");
    const Bytes before = Animation(path);
    const int status = InChild([&] {
        const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
        if (KernelJournalBegin(file, 0) != 1 || KernelJournalKeep(file, 0, -1) != 1) _exit(2);
        const Bytes zeros(before.size(), 0);
        // Written through to the file (a reservation writes what is pending).
        if (KernelFileWrite(file, zeros.data(), int32_t(zeros.size())) != int32_t(zeros.size()) ||
            KernelFileReserve(file, 0) != 1) {
            _exit(3);
        }
        FileSizeLimit lowered(64);
        _exit(KernelJournalRollBack(file) == 1 ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadBytes(path), before);
}

}  // namespace

namespace {

// A power cut while an open rolls an interrupted edit back, at each of its
// syncs, on either kind of file system: the next open finds the old
// animation, or the undo data still there to finish with.
TEST(EditRecovery, APowerCutDuringARollBackLeavesItToTheNextOpen) {
    Scene s;
    ASSERT_NO_FATAL_FAILURE(s.crash());
    const Bytes hot = ReadBytes(s.a);
    int cuts = 0;
    for (PowerCut model : kPowerCuts) {
        for (int64_t sync = 1;; ++sync) {
            int code = 0;
            for (int64_t keep = 0;; ++keep) {
                WriteBytes(s.a, hot);
                const int status = InChild([&] {
                    ArmPowerCut(model, sync, keep);
                    KernelFileClose(KernelFileOpen(s.a.c_str(), KERNEL_OPEN_READ_WRITE, 0x80));
                });
                ASSERT_TRUE(WIFEXITED(status));
                code = WEXITSTATUS(status);
                const Bytes now = ReadBytes(s.a);
                EXPECT_TRUE(now == s.before || HasUndoData(s.a))
                    << NameOf(model) << ", sync " << sync << ", keep " << keep;
                ExpectOld(s.a, s, "the next open");
                if (HasFailure()) return;
                if (code != KERNEL_TEST_POWER_CUT_STATUS) break;
                ++cuts;
            }
            if (code == 0) break;  // the rollback made fewer syncs
        }
    }
    EXPECT_GT(cuts, 0);
}

}  // namespace

namespace {

// A reader whose rollback the system refuses (a file-size limit it may not
// lift) reads the old animation through the undo data; an editor is refused.
TEST(EditRecovery, AReaderWhoseRollBackFailsReadsThroughTheUndoData) {
    Scene s;
    ASSERT_NO_FATAL_FAILURE(s.crash());
    const Bytes hot = ReadBytes(s.a);
    const int status = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit low{64, 64};
        if (setrlimit(RLIMIT_FSIZE, &low) != 0) _exit(2);
        if (Append(s.a) != RESULT_OPEN_RW_FAILED) _exit(3);
        const int32_t file = KernelFileOpen(s.a.c_str(), KERNEL_OPEN_READ, 0x100);
        const bool through = KernelFileOpenStatus() == KERNEL_FILE_READ_BEFORE_EDIT;
        KernelFileClose(file);
        _exit(through && PagesOf(s.a) == s.beforePages ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(HasUndoData(s.a));
    ExpectOld(s.a, s, "then opened without the limit");
}

}  // namespace

namespace {

struct KeptRange {
    int32_t offset;
    int32_t length;  // -1: to the end
};

// An edit that keeps the ranges, overwrites the whole file with zeros and
// crashes, neither committed nor rolled back.
void CrashAfterOverwriting(const std::string& path, size_t size,
                           std::initializer_list<KeptRange> kept) {
    const int crashed = InChild([&] {
        const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
        if (KernelJournalBegin(file, 0) != 1) _exit(2);
        for (const KeptRange& range : kept) {
            if (KernelJournalKeep(file, range.offset, range.length) != 1) _exit(2);
        }
        const Bytes zeros(size, 0);
        if (KernelFileWrite(file, zeros.data(), int32_t(zeros.size())) != int32_t(zeros.size()) ||
            KernelFileReserve(file, 0) != 1) {
            _exit(3);
        }
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(crashed) && WEXITSTATUS(crashed) == 0) << crashed;
}

// An open of the file (for reading or for writing) rolls the interrupted
// edit back: the file holds its bytes from before.
void ExpectRolledBackByAnOpen(const std::string& path, int32_t access, const Bytes& before) {
    const int32_t file =
        KernelFileOpen(path.c_str(), access, access == KERNEL_OPEN_READ ? 0x100 : 0x80);
    EXPECT_EQ(KernelFileOpenStatus(), KERNEL_FILE_RECOVERED);
    KernelFileClose(file);
    EXPECT_EQ(ReadBytes(path), before);
}

// Undo data of many megabytes, its ranges copied block by block while
// earlier blocks are checked, rolls the file back whole.
TEST(EditRecovery, UndoDataOfManyBlocksRollsTheFileBack) {
    SweepFolder folder;
    const std::string path = folder.file("large.flc");
    Bytes before(5 * 1024 * 1024 + 123);
    for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 7 + i / 4099);
    WriteBytes(path, before);
    ASSERT_NO_FATAL_FAILURE(
        CrashAfterOverwriting(path, before.size(), {{0, 128}, {1000, -1}, {100, 3000}}));
    ASSERT_NE(ReadBytes(path).size(), before.size()) << "the undo data is at the end";
    ExpectRolledBackByAnOpen(path, KERNEL_OPEN_READ_WRITE, before);
}

// A reader that found a file whole looks again once it changed: an edit
// interrupted since is rolled back before the file is read.
TEST(EditRecovery, AnEditInterruptedSinceTheLastReadIsRolledBack) {
    SweepFolder folder;
    const std::string path = folder.file("read.flc");
    const Bytes before = Animation(path);
    KernelFileClose(KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, 0x100));
    ASSERT_EQ(KernelFileOpenStatus(), KERNEL_FILE_OPENED);
    ASSERT_NO_FATAL_FAILURE(CrashAfterOverwriting(path, before.size(), {{0, -1}}));
    ExpectRolledBackByAnOpen(path, KERNEL_OPEN_READ, before);
}

// Kept ranges may overlap; a reader that must read through the undo data
// still finds every old byte, whichever range holds it.
TEST(EditRecovery, AReaderFindsTheOldBytesOfOverlappingKeptRanges) {
    SweepFolder folder;
    const std::string path = folder.file("overlapping.flc");
    const Bytes before = Animation(path);
    ASSERT_GT(before.size(), 200u);
    ASSERT_NO_FATAL_FAILURE(
        CrashAfterOverwriting(path, before.size(), {{0, -1}, {10, 20}, {40, 10}}));
    const int status = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit low{64, 64};
        if (setrlimit(RLIMIT_FSIZE, &low) != 0) _exit(2);
        const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, 0x100);
        if (KernelFileOpenStatus() != KERNEL_FILE_READ_BEFORE_EDIT) _exit(3);
        // From past the short ranges, so that the read begins inside the
        // long one only.
        constexpr int32_t kFrom = 60;
        Bytes read(before.size() + 1);
        const int32_t got = KernelFileSeek(file, kFrom, KERNEL_SEEK_SET) == kFrom
                                ? KernelFileRead(file, read.data(), int32_t(read.size()))
                                : -1;
        KernelFileClose(file);
        read.resize(size_t(std::max(got, 0)));
        _exit(read == Bytes(before.begin() + kFrom, before.end()) ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

// The stamp is only read: a file that its reader may not write (nor, when
// the test runs as root, its folder) gives its stamp.
TEST(EditRecovery, TheStampOfAFileItMayOnlyRead) {
    SweepFolder folder;
    const std::string path = folder.file("read-only.flc");
    Animation(path);
    const Bytes stamp = StampOf(path);
    ASSERT_FALSE(stamp.empty());
    chmod(path.c_str(), 0444);
    chmod(folder.path().c_str(), 0755);
    const int status = AsAnotherUser([&] {
        if (access(path.c_str(), W_OK) == 0) _exit(2);
        _exit(StampOf(path) == stamp ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
