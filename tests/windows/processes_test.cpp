// The editor's lock and the undo data between Windows processes: a second
// editor is refused while a child process holds the file, and an edit ended
// by TerminateProcess at any step leaves the old animation or the new one,
// byte for byte, for the next open (the kill sweep).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/kernel_testing.h"
#include "support/host_harness.h"
#include "windows/edits.h"

namespace {

namespace fs = std::filesystem;
using windows_test::EditNames;
using windows_test::RunEdit;
using windows_test::WriteAnimation;

// A folder of its own under the Windows temporary folder: its paths have
// backslashes and a drive.
class TestFolder {
  public:
    TestFolder() {
        // The process id in the name keeps test runs that go on at the same time out of each
        // other's files.
        path_ =
            fs::temp_directory_path() / ("flic-windows-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(path_);
    }
    ~TestFolder() {
        // The overload that takes an error code does not throw when a file cannot be removed,
        // which a destructor must not do.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// Truncates first, so no tail of a longer file stays behind. The stream closes on return, before
// the caller starts a child on the file.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A child process (child_main.cpp) with pipes for its input and output.
class Child {
  public:
    // Both pipes are made inheritable, then this process's own ends are taken out of inheritance
    // before the child starts. If a pipe cannot be made, started_ stays false, and the tests check
    // it before going on.
    explicit Child(const std::string& arguments) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE childInput = nullptr, childOutput = nullptr;
        if (!CreatePipe(&childInput, &input_, &inherited, 0) ||
            !CreatePipe(&output_, &childOutput, &inherited, 0)) {
            return;
        }
        // Were the child to inherit the writing end of its own input, closing ours in finish()
        // would not bring it to end of input, and a holding child would wait forever.
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string line = "\"" FLIC_WINDOWS_CHILD_PATH "\" " + arguments;
        started_ = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process_);
        // The child has its own copies by now. While this process kept the output's writing end
        // open, line() would block instead of ending when the child dies.
        CloseHandle(childInput);
        CloseHandle(childOutput);
    }
    ~Child() {
        if (input_ != nullptr) CloseHandle(input_);
        if (output_ != nullptr) CloseHandle(output_);
        if (started_) {
            TerminateProcess(process_.hProcess, 1);
            // Termination is only requested above, so the wait makes sure the child has let go of
            // the file before TestFolder, declared earlier and destroyed later, deletes it. For a
            // child that has already ended the request simply fails.
            WaitForSingleObject(process_.hProcess, INFINITE);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }

    // The child's first line of output (its standard output is in text mode).
    std::string line() {
        std::string text;
        char c;
        DWORD count = 0;
        // Reads single bytes so as to take nothing past the line. A pipe closed by the child's end
        // also stops the loop, and what came so far is returned.
        while (ReadFile(output_, &c, 1, &count, nullptr) && count == 1 && c != '\n') {
            if (c != '\r') text += c;
        }
        return text;
    }
    // Ends its input; its exit code once it has ended.
    DWORD finish() {
        CloseHandle(input_);
        // Cleared so that the destructor does not close the handle a second time.
        input_ = nullptr;
        return wait();
    }
    DWORD kill() {
        TerminateProcess(process_.hProcess, 9);
        return wait();
    }
    DWORD wait() {
        WaitForSingleObject(process_.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

int32_t LoadFirstPage(const std::string& path) {
    HostFile host(Module(), path);
    return LoadPage(host, 1).result;
}

TEST(WindowsLock, ASecondEditorIsRefusedWhileAnotherProcessHoldsTheFile) {
    TestFolder folder;
    const std::string path = folder.file("held.flc");
    const Bytes animation = WriteAnimation(path);
    ASSERT_FALSE(animation.empty());
    // The first round lets the holder close the file itself, the second kills it with the file
    // still open; the lock must be gone after both.
    for (bool killed : {false, true}) {
        Child holder("hold \"" + path + "\"");
        ASSERT_TRUE(holder.started());
        // The child prints this only after its open has succeeded, so from here on the file is
        // known to be locked.
        ASSERT_EQ(holder.line(), "held");
        EXPECT_EQ(KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80), -1);
        EXPECT_EQ(KernelFileOpenStatus(), KERNEL_FILE_BUSY);
        for (size_t edit = 0; edit < EditNames().size(); ++edit) {
            EXPECT_EQ(RunEdit(edit, path), RESULT_OPEN_RW_FAILED) << EditNames()[edit];
        }
        EXPECT_EQ(ReadFileBytes(path), animation) << "a refused editor changed the file";
        // The lock stands in no reader's way.
        EXPECT_EQ(LoadFirstPage(path), RESULT_SUCCESS);
        EXPECT_EQ(killed ? holder.kill() : holder.finish(), killed ? 9u : 0u);
        const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
        EXPECT_GT(file, 0) << (killed ? "after the holder was killed" : "after the holder closed");
        KernelFileClose(file);
    }
}

// Each edit first runs here undisturbed to count its steps and get the finished bytes. Then one
// child is started for each step and ends there: an edit of 12 steps takes 12 children, each on a
// fresh copy of the old animation.
TEST(WindowsKillSweep, AnEditKilledAtEveryStepLeavesTheOldOrTheNewAnimation) {
    TestFolder folder;
    const std::string path = folder.file("swept.flc");
    for (size_t edit = 0; edit < EditNames().size(); ++edit) {
        const std::string& name = EditNames()[edit];
        // Written anew for each edit, since the file still holds the result of the edit before.
        const Bytes before = WriteAnimation(path);
        const int64_t stepsBefore = KernelTestSteps();
        ASSERT_EQ(RunEdit(edit, path), RESULT_SUCCESS) << name;
        // The difference is taken so that steps made earlier in this process do not count towards
        // this edit.
        const int64_t steps = KernelTestSteps() - stepsBefore;
        const Bytes after = ReadFileBytes(path);
        ASSERT_NE(after, before) << name;
        int olds = 0, news = 0;
        for (int64_t step = 1; step <= steps; ++step) {
            WriteBytes(path, before);
            Child editor("edit " + std::to_string(edit) + " \"" + path + "\" " +
                         std::to_string(step));
            ASSERT_TRUE(editor.started());
            // A child that gets through its edit returns 0 or 1 instead, which would mean the
            // sweep had not stopped it where it should.
            ASSERT_EQ(editor.wait(), DWORD{KERNEL_TEST_EXIT_STATUS})
                << name << ": step " << step << " of " << steps << " was not reached";
            // The next open, by a reader or by an editor, rolls an interrupted edit back.
            if (step % 2 == 0) {
                EXPECT_EQ(LoadFirstPage(path), RESULT_SUCCESS);
            } else {
                const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
                EXPECT_GT(file, 0);
                KernelFileClose(file);
            }
            // Read only after the open above, because that open is what undoes a half-made edit;
            // before it the bytes may be neither version.
            const Bytes now = ReadFileBytes(path);
            std::ostringstream what;
            what << name << ", killed at step " << step << " of " << steps;
            EXPECT_TRUE(now == before || now == after) << what.str() << ": neither old nor new";
            // Stops at the first failure, as the later steps would start many more children and
            // could bury the report.
            if (HasFailure()) return;
            (now == before ? olds : news)++;
        }
        EXPECT_GT(olds, 0) << name;
        EXPECT_GT(news, 0) << name << ": killed at its last step, the edit was done";
        std::printf("%s: %lld steps, %d old, %d new\n", name.c_str(), static_cast<long long>(steps),
                    olds, news);
    }
}

}  // namespace
