// Edits cut short: a process killed at any step of an edit, a power cut
// that drops any suffix of the writes no sync has made durable (or, on a file
// system that writes metadata first, keeps every name and cut), and editors
// racing on one file. Each case runs in forked children through the exported
// entry points, and the next open of the file must find the old animation
// or the new one, byte for byte, with no undo data left at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "encode/animation_writer.h"
#include "host/save_callbacks.h"
#include "kernel/kernel_testing.h"
#include "support/edit_crash_fixtures.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

using namespace crash;

// Runs an edit until no other editor holds the file.
int32_t UntilFreeEdit(const std::function<int32_t()>& edit) {
    for (;;) {
        const int32_t result = edit();
        // Both conditions are needed: the result says that the open failed, the open status says
        // that it failed because another editor holds the file. Any other outcome, success or
        // error, goes back to the caller. The status belongs to the last open, so it is read
        // before anything else opens a file.
        if (result != RESULT_OPEN_RW_FAILED || KernelFileOpenStatus() != KERNEL_FILE_BUSY) {
            return result;
        }
        // There is no limit on the retries: a holder that never lets go keeps this loop running.
        usleep(200);
    }
}

struct Edit {
    std::string name;
    std::function<int32_t(const std::string&)> run;
};

// Eleven edits: three kinds at each of three pages, then append and a new animation. Tests pick
// from the list by position, so the order is fixed: [0] is the insert at page 1, [2] the delete at
// page 1, and back() the new animation over the file.
std::vector<Edit> Edits() {
    // With 5 frames this is 5 / 2 + 1 = 3, the middle page.
    const int32_t middle = kFrames / 2 + 1;
    std::vector<Edit> edits;
    for (int32_t page : {1, middle, kFrames}) {
        const std::string at = " at page " + std::to_string(page);
        // The page is captured by value because the lambda runs long after the loop variable is
        // gone.
        edits.push_back({"insert" + at, [page](const std::string& path) {
                             return SaveImage(path, 0, OPTION_FLAG_INSERT, page);
                         }});
        edits.push_back({"replace" + at, [page](const std::string& path) {
                             return SaveImage(path, 0, OPTION_FLAG_REPLACE, page);
                         }});
        edits.push_back(
            {"delete" + at, [page](const std::string& path) { return DeletePage(path, page); }});
    }
    edits.push_back({"append", [](const std::string& path) {
                         return SaveImage(path, SAVE_FLAG_APPEND, 0, 0);
                     }});
    edits.push_back({"new animation over the file",
                     [](const std::string& path) { return SaveImage(path, 0, 0, 1); }});
    return edits;
}

// The next open of the file, by one of the ways a host opens it; each
// recovers an interrupted edit before it reads.
using NextOpen = std::function<void(const std::string&)>;

std::vector<std::pair<const char*, NextOpen>> ReadingOpens() {
    return {
        {"fltLoad",
         [](const std::string& path) {
             HostFile host(Module(), path);
             EXPECT_EQ(LoadPage(host, 2).result, RESULT_SUCCESS) << path;
         }},
        {"fltInfo",
         [](const std::string& path) {
             HostFile host(Module(), path);
             FileInfoRecord info{};
             int32_t page = 1;
             EXPECT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
         }},
        {"fltGetStamp",
         [](const std::string& path) {
             BitmapDescriptor bitmap;
             KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
             StampRequest request{path.c_str(), &bitmap};
             const int32_t result = Module().getStamp(&request);
             // Either answer passes, since this entry is there to make the open recover the file
             // and not to check which stamp an edit leaves.
             EXPECT_TRUE(result == RESULT_SUCCESS || result == RESULT_NO_STAMP) << result;
             KernelBitmapFree(&bitmap);
         }},
        {"KernelFileOpen read-write",
         [](const std::string& path) {
             int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
             EXPECT_GT(file, 0);
             // The handle holds the editor's lock until it is closed; left open, it would make the
             // next edit fail as busy.
             KernelFileClose(file);
         }},
    };
}

struct Outcomes {
    Bytes before;
    Bytes after;
};

// The file before the edit and after an edit that ran to its end.
Outcomes Prepare(const std::string& path, const Edit& edit, int64_t* steps, int64_t* syncs) {
    Outcomes outcomes;
    outcomes.before = Animation(path);
    // The counters run on through the whole process, so the edit's own share is the difference.
    // They are read after Animation, which keeps the steps of building the file out of the count.
    const int64_t stepsBefore = KernelTestSteps();
    const int64_t syncsBefore = KernelTestSyncs();
    EXPECT_EQ(edit.run(path), RESULT_SUCCESS) << edit.name;
    *steps = KernelTestSteps() - stepsBefore;
    *syncs = KernelTestSyncs() - syncsBefore;
    outcomes.after = ReadBytes(path);
    // An edit that changed nothing would make every later comparison with old or new pass without
    // proof. The path is left holding the new file, so callers write the old bytes back first.
    EXPECT_NE(outcomes.after, outcomes.before) << edit.name;
    return outcomes;
}

// After the next open: the old file or the new one (no undo data at its end).
void ExpectOldOrNew(const std::string& path, const Outcomes& outcomes, const std::string& what) {
    const Bytes now = ReadBytes(path);
    EXPECT_TRUE(now == outcomes.before || now == outcomes.after)
        << what << ": the file is neither the old nor the new animation (" << now.size()
        << " bytes; old " << outcomes.before.size() << ", new " << outcomes.after.size() << ")";
}

// Prepare counts the steps of one full run, and each of them then gets a child that dies there.
// This rests on the edit taking the same steps each time it starts from the same bytes.
TEST(EditCrash, KilledAtEveryStepLeavesTheOldOrTheNewAnimation) {
    SweepFolder folder;
    const std::string path = folder.file("a.flc");
    const auto opens = ReadingOpens();
    for (const Edit& edit : Edits()) {
        int64_t steps = 0, syncs = 0;
        const Outcomes outcomes = Prepare(path, edit, &steps, &syncs);
        int olds = 0, news = 0;
        for (int64_t step = 1; step <= steps; ++step) {
            WriteBytes(path, outcomes.before);
            const int status = InChild([&] {
                KernelTestExitAtStep(step);
                edit.run(path);
            });
            // A child that crashed in the edit ends by a signal and fails here; a planned kill is
            // a normal exit with its own status.
            ASSERT_TRUE(WIFEXITED(status)) << edit.name << " step " << step;
            ASSERT_EQ(WEXITSTATUS(status), KERNEL_TEST_EXIT_STATUS)
                << edit.name << ": step " << step << " of " << steps << " was not reached";
            // The four opens take turns: step 1 uses fltInfo, step 2 fltGetStamp, step 3 the
            // kernel open and step 4 fltLoad. Any four steps in a row therefore meet each of them
            // once.
            const auto& open = opens[step % opens.size()];
            open.second(path);
            std::ostringstream what;
            what << edit.name << ", killed at step " << step << " of " << steps << ", opened by "
                 << open.first;
            ExpectOldOrNew(path, outcomes, what.str());
            if (HasFailure()) return;
            (ReadBytes(path) == outcomes.before ? olds : news)++;
        }
        // Both results must turn up, which shows that the sweep crosses the point where the edit
        // takes effect: an early kill gives the old file, a kill at the last step the new one.
        EXPECT_GT(olds, 0) << edit.name;
        EXPECT_GT(news, 0) << edit.name << ": killed at its last step, the edit was done";
    }
}

TEST(EditCrash, PowerCutLeavesTheOldOrTheNewAnimation) {
    SweepFolder folder;
    const std::string path = folder.file("a.flc");
    for (const Edit& edit : Edits()) {
        int64_t steps = 0, syncs = 0;
        const Outcomes outcomes = Prepare(path, edit, &steps, &syncs);
        EXPECT_GE(syncs, 2) << edit.name << ": an edit syncs its undo data and then the file";
        for (PowerCut model : kPowerCuts) {
            for (int64_t sync = 1; sync <= syncs; ++sync) {
                for (int64_t keep = 0;; ++keep) {
                    WriteBytes(path, outcomes.before);
                    const int status = InChild([&] {
                        ArmPowerCut(model, sync, keep);
                        edit.run(path);
                    });
                    ASSERT_TRUE(WIFEXITED(status));
                    const int code = WEXITSTATUS(status);
                    ASSERT_TRUE(code == KERNEL_TEST_POWER_CUT_STATUS ||
                                code == KERNEL_TEST_POWER_CUT_ALL_KEPT)
                        << edit.name << ": sync " << sync << " was not reached (" << code << ")";
                    HostFile host(Module(), path);
                    EXPECT_EQ(LoadPage(host, 1).result, RESULT_SUCCESS);
                    std::ostringstream what;
                    what << edit.name << ", power cut at sync " << sync << " of " << syncs << ", "
                         << NameOf(model) << ", keep " << keep;
                    ExpectOldOrNew(path, outcomes, what.str());
                    if (HasFailure()) return;
                    if (code == KERNEL_TEST_POWER_CUT_ALL_KEPT) break;
                }
            }
        }
    }
}

// An edit killed once its journal is on the disk and the file half changed.
void InterruptEdit(const std::string& path, const Edit& edit, int64_t steps) {
    const int status = InChild([&] {
        KernelTestExitAtStep(steps - 3);
        edit.run(path);
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), KERNEL_TEST_EXIT_STATUS);
    ASSERT_TRUE(HasUndoData(path));
}

TEST(EditCrash, EveryEntryPointRollsAnInterruptedEditBack) {
    SweepFolder folder;
    const std::string path = folder.file("a.flc");
    const Edit insert = Edits()[0];
    int64_t steps = 0, syncs = 0;
    const Outcomes outcomes = Prepare(path, insert, &steps, &syncs);
    for (const auto& open : ReadingOpens()) {
        WriteBytes(path, outcomes.before);
        ASSERT_NO_FATAL_FAILURE(InterruptEdit(path, insert, steps));
        ASSERT_NE(ReadBytes(path), outcomes.before) << "the file was changed before the kill";
        const int64_t recovered = KernelFileRecoveredEdits();
        open.second(path);
        EXPECT_EQ(KernelFileRecoveredEdits(), recovered + 1) << open.first;
        EXPECT_EQ(ReadBytes(path), outcomes.before) << open.first;
    }
    // The editors roll it back too, then make their own edit on the old file.
    for (const Edit& edit : {Edits()[2], Edits().back()}) {
        Animation(path);
        ASSERT_EQ(edit.run(path), RESULT_SUCCESS);
        const Bytes edited = ReadBytes(path);
        WriteBytes(path, outcomes.before);
        ASSERT_NO_FATAL_FAILURE(InterruptEdit(path, insert, steps));
        EXPECT_EQ(edit.run(path), RESULT_SUCCESS) << edit.name;
        EXPECT_EQ(ReadBytes(path), edited) << edit.name;
    }
}

// A rollback killed halfway is done again, whole, by the next open.
TEST(EditCrash, ARollBackKilledAtEveryStepIsDoneByTheNextOpen) {
    SweepFolder folder;
    const std::string path = folder.file("a.flc");
    const Edit deletion = Edits()[2];
    int64_t steps = 0, syncs = 0;
    const Outcomes outcomes = Prepare(path, deletion, &steps, &syncs);
    WriteBytes(path, outcomes.before);
    ASSERT_NO_FATAL_FAILURE(InterruptEdit(path, deletion, steps));
    const Bytes halfEdited = ReadBytes(path);
    for (int64_t step = 1;; ++step) {
        WriteBytes(path, halfEdited);
        const int status = InChild([&] {
            KernelTestExitAtStep(step);
            KernelFileClose(KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, 0x100));
        });
        ASSERT_TRUE(WIFEXITED(status));
        HostFile host(Module(), path);
        EXPECT_EQ(LoadPage(host, 1).result, RESULT_SUCCESS) << "step " << step;
        ExpectOldOrNew(path, Outcomes{outcomes.before, outcomes.before},
                       "a rollback killed at step " + std::to_string(step));
        if (HasFailure() || WEXITSTATUS(status) != KERNEL_TEST_EXIT_STATUS) break;
    }
}

// A reader that meets an edit in progress waits for it; an editor is refused.
TEST(EditCrash, AnEditInProgressIsWaitedForOrRefused) {
    SweepFolder folder;
    const std::string path = folder.file("a.flc");
    const Bytes before = Animation(path);
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t editor = fork();
    if (editor == 0) {
        int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
        KernelJournalBegin(file, 0);
        KernelJournalKeep(file, 0, -1);
        KernelFileSeek(file, 0, KERNEL_SEEK_SET);
        KernelFileWrite(file, "torn", 4);
        KernelFileWrite(file, nullptr, 0);  // a cut, made when the edit commits
        char byte = 0;
        if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) _exit(1);
        KernelJournalRollBack(file);
        KernelFileClose(file);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // The lock alone would not stop a reader: the undo data at its end does.
    EXPECT_EQ(SaveImage(path, SAVE_FLAG_APPEND, 0, 0), RESULT_OPEN_RW_FAILED);
    EXPECT_EQ(KernelFileOpenStatus(), KERNEL_FILE_BUSY);
    const Bytes during = ReadBytes(path);
    EXPECT_EQ(Bytes(during.begin(), during.begin() + 4), Bytes({'t', 'o', 'r', 'n'}));
    pid_t releaser = fork();
    if (releaser == 0) {
        usleep(300 * 1000);
        _exit(write(release[1], &byte, 1) == 1 ? 0 : 1);
    }
    HostFile host(Module(), path);
    EXPECT_EQ(LoadPage(host, 1).result, RESULT_SUCCESS) << "the reader waited for the editor";
    EXPECT_EQ(ReadBytes(path), before);
    int status = 0;
    waitpid(releaser, &status, 0);
    waitpid(editor, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// A lock without a journal, such as the tool's on a file it stages an edit
// of, stops editors but not readers.
TEST(EditCrash, TheLockAloneDoesNotStopReaders) {
    SweepFolder folder;
    const std::string path = folder.file("a.flc");
    Animation(path);
    // The file is opened for editing but no journal is begun, so the lock is the one thing that
    // others can meet.
    int32_t held = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(held, 0);
    HostFile host(Module(), path);
    EXPECT_EQ(LoadPage(host, 3).result, RESULT_SUCCESS);
    BitmapDescriptor stamp;
    KernelBitmapInit(&stamp, sizeof stamp, 1, 1, 8);
    StampRequest request{path.c_str(), &stamp};
    EXPECT_EQ(Module().getStamp(&request), RESULT_SUCCESS);
    KernelBitmapFree(&stamp);
    // The refusal holds within one process too: the lock is held by another handle of this same
    // test.
    EXPECT_EQ(DeletePage(path, 1), RESULT_OPEN_RW_FAILED);
    EXPECT_EQ(KernelFileOpenStatus(), KERNEL_FILE_BUSY);
    KernelFileClose(held);
}

// A reader that loads pages while another process edits the file gets each
// page as the old or the new animation shows it, or a failure; never a mix.
// Pages large enough that a page load reads the file in many parts.
void LargeAnimation(const std::string& path) {
    constexpr uint16_t kLargeWidth = 320, kLargeHeight = 200;
    AnimationOptions options{kLargeWidth, kLargeHeight, 40, 0};
    AnimationWriter* writer = nullptr;
    ASSERT_EQ(AnimationWriterOpen(path.c_str(), &options, &writer), RESULT_SUCCESS);
    uint8_t palette[256][3] = {};
    Bytes pixels(size_t{kLargeWidth} * kLargeHeight);
    for (int page = 0; page < kFrames; ++page) {
        // A band of rows changes from page to page: later pages are deltas.
        for (size_t i = 0; i < pixels.size(); ++i) {
            // Page index p has its band in rows 30p to 30p + 29: row 65 gives 65 / 30 = 2 and so
            // belongs to index 2. Rows from 150 on stay the same on every page.
            const bool band = i / kLargeWidth / 30 == size_t(page);
            pixels[i] = uint8_t(band ? i * 7 + page : (i * 13) >> 3);
        }
        ASSERT_EQ(AnimationWriterAddPage(writer, pixels.data(), kLargeWidth, palette, 0),
                  RESULT_SUCCESS);
    }
    ASSERT_EQ(AnimationWriterFinish(writer), RESULT_SUCCESS);
}

TEST(EditCrash, PagesReadDuringEditsAreWhole) {
    SweepFolder folder;
    const std::string path = folder.file("a.flc");
    ASSERT_NO_FATAL_FAILURE(LargeAnimation(path));
    // The pictures a reader may see: the five pages of the old animation and, added below, the
    // inserted one. They are loaded back and not computed, so they are the pages as the module
    // shows them.
    std::vector<Bytes> pictures;
    for (int page = 1; page <= kFrames; ++page) {
        HostFile host(Module(), path);
        LoadedPage loaded = LoadPage(host, page);
        ASSERT_EQ(loaded.result, RESULT_SUCCESS);
        pictures.push_back(loaded.pixels());
    }
    ASSERT_EQ(SaveImage(path, 0, OPTION_FLAG_INSERT, 1), RESULT_SUCCESS);
    {
        HostFile host(Module(), path);
        LoadedPage loaded = LoadPage(host, 1);
        ASSERT_EQ(loaded.result, RESULT_SUCCESS);
        pictures.push_back(loaded.pixels());
    }
    pid_t editor = fork();
    if (editor == 0) {
        // The file starts with the inserted page, so even rounds delete it and odd rounds put it
        // back. It has five or six pages at any time between edits, and the pages 1 to 5 that the
        // reader asks for exist in both states.
        for (int i = 0; i < 150; ++i) {
            const int32_t result =
                i % 2 == 0
                    ? UntilFreeEdit([&] { return DeletePage(path, 1); })
                    : UntilFreeEdit([&] { return SaveImage(path, 0, OPTION_FLAG_INSERT, 1); });
            if (result != RESULT_SUCCESS) _exit(1);
        }
        _exit(0);
    }
    int loads = 0, whole = 0, status = 0;
    // With WNOHANG waitpid returns 0 while the editor runs, so the reading goes on exactly as long
    // as the editing does.
    for (; waitpid(editor, &status, WNOHANG) == 0; ++loads) {
        for (int page = 1; page <= kFrames; ++page) {
            // A fresh cache: a kept one goes on from the picture it shows,
            // which after an edit is another animation's.
            HostFile host(Module(), path);
            LoadedPage loaded = LoadPage(host, page);
            // A failed load is allowed while an edit is under way. The count of whole pages is
            // checked at the end, so a run in which every load failed does not pass.
            if (loaded.result != RESULT_SUCCESS) continue;
            ++whole;
            EXPECT_NE(std::find(pictures.begin(), pictures.end(), loaded.pixels()), pictures.end())
                << "page " << page << " of load " << loads << " is a mix";
            if (HasFailure()) return;
        }
    }
    EXPECT_EQ(status, 0) << "the editor failed";
    EXPECT_GT(whole, 0);
}

// Two processes editing one file at once, each retrying while the other
// holds it: every edit of both lands, none is lost.
struct RacingEdit {
    const char* name;
    int pagesAdded;  // per edit
    int edits;
    // The second argument is the number of the edit within its process; it varies the page and the
    // colours.
    std::function<int32_t(const std::string&, int)> run;
};

// Each kind races against itself and against the later ones, which makes 6 pairs, and 10 runs of
// each make the 60 checked at the end. Lost updates show in the frame count.
TEST(EditCrash, RacingEditorsLoseNoPage) {
    const std::vector<RacingEdit> kinds = {
        {"insert", 1, 4,
         [](const std::string& path, int i) {
             return SaveImage(path, 0, OPTION_FLAG_INSERT, 1 + i % 3, 20 + i);
         }},
        {"append", 1, 4,
         [](const std::string& path, int i) {
             return SaveImage(path, SAVE_FLAG_APPEND, 0, 0, 40 + i);
         }},
        {"delete", -1, 2,
         [](const std::string& path, int i) { return DeletePage(path, 1 + i % 2); }},
    };
    constexpr int kRuns = 10;
    SweepFolder folder;
    int run = 0;
    for (size_t a = 0; a < kinds.size(); ++a) {
        for (size_t b = a; b < kinds.size(); ++b) {
            for (int repeat = 0; repeat < kRuns; ++repeat, ++run) {
                const std::string path = folder.file("race" + std::to_string(run) + ".flc");
                // Half the runs start from no file: the first save creates it.
                const bool fromNothing =
                    repeat % 2 == 1 && kinds[a].pagesAdded > 0 && kinds[b].pagesAdded > 0;
                if (!fromNothing) Animation(path);
                int start = fromNothing ? 0 : kFrames;
                std::vector<pid_t> children;
                for (const RacingEdit* kind : {&kinds[a], &kinds[b]}) {
                    pid_t child = fork();
                    if (child == 0) {
                        for (int i = 0; i < kind->edits; ++i) {
                            const int32_t result =
                                UntilFreeEdit([&] { return kind->run(path, i); });
                            // The exit code tells which edit failed: 12 is the third one.
                            if (result != RESULT_SUCCESS) _exit(10 + i);
                        }
                        _exit(0);
                    }
                    children.push_back(child);
                }
                // Waiting starts after both children have been forked, so that their edits can
                // overlap.
                for (pid_t child : children) {
                    int status = 0;
                    waitpid(child, &status, 0);
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        << kinds[a].name << " against " << kinds[b].name << ": " << status;
                }
                const FlicLayout layout = ReadLayout(ReadBytes(path));
                EXPECT_EQ(layout.error, "");
                // Insert against append gives 5 + 4 + 4 = 13 pages, or 8 from no file. Delete
                // against delete gives 5 - 2 - 2 = 1, so no pair empties the file.
                EXPECT_EQ(layout.frameCount, start + kinds[a].edits * kinds[a].pagesAdded +
                                                 kinds[b].edits * kinds[b].pagesAdded)
                    << kinds[a].name << " against " << kinds[b].name
                    << (fromNothing ? " from no file" : "");
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_EQ(run, 60);
}

// A save that creates the file and then fails leaves nothing behind; one
// onto a file that another editor holds leaves it untouched.
TEST(EditCrash, AFailedSaveOfANewFileLeavesNoFile) {
    SweepFolder folder;
    const std::string path = folder.file("new.flc");
    // The fault is set on the third write, so the save has to clean up after a file that it had
    // already begun.
    KernelTestFailNth(KERNEL_FAULT_FILE_WRITE, 3);
    EXPECT_EQ(SaveImage(path, 0, 0, 1), RESULT_WRITE_FAILED);
    // Faults stay armed in this process until they are reset, and the saves below must run without
    // them.
    KernelTestResetFaults();
    EXPECT_FALSE(Exists(path));
    const Bytes before = Animation(path);
    int32_t held = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    EXPECT_EQ(SaveImage(path, 0, OPTION_FLAG_INSERT, 1), RESULT_OPEN_RW_FAILED);
    // Saving a whole new animation is refused like the insert: replacing all the content does not
    // get round the lock.
    EXPECT_EQ(SaveImage(path, 0, 0, 1), RESULT_OPEN_RW_FAILED);
    KernelFileClose(held);
    EXPECT_EQ(ReadBytes(path), before);
    // A file of fewer than 128 bytes becomes a new animation; a failure keeps it.
    const Bytes shortFile(100, 7);
    WriteBytes(path, shortFile);
    KernelTestFailNth(KERNEL_FAULT_FILE_WRITE, 3);
    EXPECT_EQ(SaveImage(path, 0, OPTION_FLAG_INSERT, 1), RESULT_WRITE_FAILED);
    KernelTestResetFaults();
    EXPECT_EQ(ReadBytes(path), shortFile);
    EXPECT_EQ(SaveImage(path, 0, OPTION_FLAG_INSERT, 1), RESULT_SUCCESS);
    EXPECT_EQ(ReadLayout(ReadBytes(path)).frameCount, 1);
}

}  // namespace
