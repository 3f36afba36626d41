// quillet-batch ended by a signal while it writes: Ctrl+C, a kill, a hang-up or a closed pipe
// leaves no temporary file behind, and the program still ends by that signal, so that its shell
// sees the usual status. The signal is sent once the program has started writing, seen as its
// temporary file appearing.
#include "FolderNames.h"
#include "ToolsTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Files made in one folder, as the system reports them.
class FolderWatch
{
public:
    explicit FolderWatch(const fs::path& folder) : m_fd(inotify_init1(IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0) << std::strerror(errno);
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_CREATE), 0) << std::strerror(errno);
    }
    ~FolderWatch() { close(m_fd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Waits until `count` files whose names end in `suffix` have been made. False when none
    // comes for two minutes: the program is stuck or never writes.
    bool waitForCreated(const std::string& suffix, int count)
    {
        alignas(inotify_event) char buffer[8192];
        while (m_seen < count) {
            pollfd ready{m_fd, POLLIN, 0};
            if (poll(&ready, 1, 120000) <= 0)
                return false;
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (name.size() >= suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    ++m_seen;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return true;
    }

private:
    int m_fd;
    int m_seen = 0;
};

// Starts the built program (or a shell) with the ending signals at their default, as a terminal
// starts it; its output goes nowhere.
pid_t Start(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(error, 0) << std::strerror(error);
    return error == 0 ? pid : -1;
}

// The status as a shell gives it: the exit code, or 128 + the signal that ended the program.
int ShellStatus(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::vector<std::string> Temporaries(const fs::path& folder)
{
    std::vector<std::string> left;
    for (const std::string& name : ListNames(folder))
        if (name.ends_with("~"))
            left.push_back(name);
    return left;
}

class BatchSignals : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        // Two inputs by their names, one picture: 36 MB of noise takes a while to write as PNG.
        WriteNoise(Path("a.bmp"), 4000, 3000);
        fs::create_hard_link(Path("a.bmp"), Path("b.bmp"));
    }

    std::vector<std::string> twoJobs(const fs::path& out) const
    {
        return {QUILLET_BATCH_EXE, "--jobs", "2",        "--out-dir", out.native(),
                "--format",        "png",    P("a.bmp"), P("b.bmp")};
    }
};

} // namespace

TEST_F(BatchSignals, EndingSignalsRemoveEveryFileBeingWritten)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path out = Path(std::string("out-") + sigabbrev_np(signal));
        fs::create_directory(out);
        FolderWatch watch(out);
        const pid_t pid = Start(twoJobs(out));
        // Both jobs have begun writing their results.
        ASSERT_TRUE(watch.waitForCreated("~", 2));
        kill(pid, signal);
        EXPECT_EQ(ShellStatus(pid), 128 + signal);
        EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
    }
}

// `nohup` and a shell's background jobs ignore signals: the program keeps them ignored.
TEST_F(BatchSignals, AnIgnoredSignalStaysIgnored)
{
    const fs::path out = Path("out");
    fs::create_directory(out);
    FolderWatch watch(out);
    std::vector<std::string> command{"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""};
    for (const std::string& arg : twoJobs(out))
        command.push_back(arg);
    const pid_t pid = Start(command);
    ASSERT_TRUE(watch.waitForCreated("~", 1));
    kill(pid, SIGHUP);
    EXPECT_EQ(ShellStatus(pid), 0);
    EXPECT_EQ(ListNames(out), (std::vector<std::string>{"a.png", "b.png"}));
}

// The issue's own pipe: the reader stops after ten bytes. Standard output is written from memory,
// so nothing is left in the temporary folder either.
TEST_F(BatchSignals, AClosedPipeEndsTheProgramAndLeavesNothing)
{
    fs::create_directory(Path("tmp"));
    const pid_t pid = Start({"/bin/bash", "-c",
                             "TMPDIR=\"$1\" \"$0\" \"$2\" -f png - | head -c 10 > \"$3\"; "
                             "exit \"${PIPESTATUS[0]}\"",
                             QUILLET_BATCH_EXE, P("tmp"), P("a.bmp"), P("head")});
    EXPECT_EQ(ShellStatus(pid), 128 + SIGPIPE);
    EXPECT_EQ(ReadBytes(Path("head")), "\x89PNG\r\n\x1a\n\0\0"s);
    EXPECT_EQ(ListNames(Path("tmp")), std::vector<std::string>{});
    EXPECT_EQ(ListNames(Path("")), (std::vector<std::string>{"a.bmp", "b.bmp", "head", "tmp"}));
}
