// quillet-batch: the outline, open and close operations from a shell.
#include "BatchOptions.h"
#include "BatchRunner.h"
#include "FileNames.h"
#include "ImageLimits.h"
#include "TemporaryFiles.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Decoders complain about damaged files on the standard error stream, Qt's through its logging
// and libpng's straight to the descriptor. Either would break the one line per failure that
// scripts rely on, so our messages go to a copy of the stream and the original is silenced.
// Null when that cannot be arranged; the messages then share the stream.
FilePtr SilenceLibraryChatter()
{
    QLoggingCategory::setFilterRules(
        QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    const int copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return nullptr;
    FilePtr messages(fdopen(copy, "w"));
    if (!messages) {
        close(copy);
        return nullptr;
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return nullptr;
    const bool silenced = dup2(null, STDERR_FILENO) >= 0;
    close(null);
    return silenced ? std::move(messages) : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // Ctrl+C, a kill or a closed pipe must not strand a half-written result beside its target.
    TemporaryFiles::RemoveOnEndingSignals();
    // The application object tells Qt where to find the image plugins (JPEG among them).
    QCoreApplication app(argc, argv);
    // Before any decoding thread; a setting that is ignored is reported here, once.
    InitImageLimits();
    // Qt's own list of the arguments cannot hold a file name that is not valid UTF-8.
    const ParsedCommand command = ParseBatchCommand(FileNames::Arguments(argc, argv));

    switch (command.action) {
    case ParsedCommand::Action::Help:
    case ParsedCommand::Action::Version:
        std::fputs(command.text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case ParsedCommand::Action::UsageError:
        std::fprintf(stderr, "%s\n", command.text.c_str());
        return 2;
    case ParsedCommand::Action::Run:
        break;
    }

    // Someone who sets QT_LOGGING_RULES is diagnosing and wants to see everything.
    FilePtr messages;
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        messages = SilenceLibraryChatter();
    std::FILE* err = messages ? messages.get() : stderr;
    return RunBatch(command.options, err, isatty(fileno(err)) == 1);
}
