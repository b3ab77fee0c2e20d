// Starting a helper process of the borvane tool (the handset simulator, a station's
// worker): a process group of its own, so that a Ctrl-C at the terminal reaches it only
// through us, and death with its parent, so that no helper outlives a killed tool.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cli {

// Where the child's descriptors lead. Its stdin reads /dev/null; extra_fd, when not -1,
// becomes its descriptor 3.
struct ChildWiring {
    int stdout_fd = -1;
    int stderr_fd = -1;
    int extra_fd = -1;
};

// Starts program with args (argv[0] is program), wired as told; the child gets SIGTERM
// when this process dies. A program that cannot be run writes why to its stderr and
// ends with 127. The pid, or -1 with *error.
pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                 const ChildWiring& wiring, std::string* error);

// Where a piped child's standard error goes.
enum class ErrorOutput {
    kOwnPipe,     // a pipe of its own (PipedChild::err_fd)
    kWithOutput,  // the standard output's pipe
};

// The parent's ends of a piped child's pipes, each -1 when not made; pid -1 when the
// child could not be started.
struct PipedChild {
    pid_t pid = -1;
    int out_fd = -1;      // its standard output (and error with kWithOutput)
    int err_fd = -1;      // its standard error with kOwnPipe
    int channel_fd = -1;  // its descriptor 3, with channel
};

// StartChild with the pipes made here: the child writes its standard output, its
// standard error as err says, and with channel its descriptor 3, into pipes whose read
// ends come back (close-on-exec). On failure every pipe is closed again, pid is -1 and
// *error says why.
PipedChild StartPipedChild(const std::string& program, const std::vector<std::string>& args,
                           ErrorOutput err, bool channel, std::string* error);

}  // namespace cli
