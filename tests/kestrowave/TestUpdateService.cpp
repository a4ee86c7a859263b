/*
 * Runs a Python update service as a child process and talks to it over two pipes: commands go to
 * its standard input, and line-based reports come back from its standard output. The constructor
 * picks certificate files from MARLUNE_TEST_CERTIFICATES and passes the status, the hex-encoded
 * reply and an optional "hold" as arguments. It then forks, execs and blocks until the service
 * reports its port. nextReport buffers partial reads and hands out one line at a time, and waitFor
 * skips reports of other kinds. The destructor closes the command pipe first so the service ends,
 * then reaps it, killing it if it lingers.
 */
#include "TestUpdateService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Generous: the service starts a Python interpreter; a report that takes this long never comes.
constexpr int reportWaitMs = 30000;

// Hex with no separators (spacing 0), so zero bytes in a reply survive as a command-line argument;
// "true" becomes "74727565".
juce::String hexOf (const std::string& bytes)
{
    return juce::String::toHexString (bytes.data(), static_cast<int> (bytes.size()), 0);
}

std::string bytesOfHex (const std::string& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (juce::String (hex));
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

juce::File certificateFolder()
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("MARLUNE_TEST_CERTIFICATES", {});
    // An unset variable yields the default File, which the constructor checks for.
    return folder.isNotEmpty() ? juce::File (folder) : juce::File();
}
} // namespace

TestUpdateService::TestUpdateService (int status, const std::string& reply, Certificate certificate, Answer answer)
{
    const auto folder = certificateFolder();

    if (folder == juce::File())
    {
        ADD_FAILURE() << "MARLUNE_TEST_CERTIFICATES is not set: run this program through "
                         "tests/support/with-trusted-test-service.sh";
        return;
    }

    const auto name = juce::String (certificate == Certificate::trusted ? "service" : "untrusted");
    const auto pem = folder.getChildFile (name + ".pem").getFullPathName();
    const auto key = folder.getChildFile (name + ".key").getFullPathName();
    const auto statusText = juce::String (status);
    const auto replyHex = hexOf (reply);

    // An empty reply still passes an empty argument, so "hold" always lands in the same position.
    std::vector<std::string> arguments { MARLUNE_PYTHON, MARLUNE_UPDATE_SERVICE_SCRIPT,
                                         pem.toStdString(), key.toStdString(), statusText.toStdString(),
                                         replyHex.isEmpty() ? std::string() : replyHex.toStdString() };
    if (answer == Answer::whenReleased)
        arguments.emplace_back ("hold");

    // The pointers refer into arguments' strings, which outlive execv; the trailing nullptr ends
    // the list as execv requires.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    // Close-on-exec: another service started later must not hold this one's input open.
    int toService[2], fromService[2];
    if (pipe2 (toService, O_CLOEXEC) != 0 || pipe2 (fromService, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "no pipes for the service";
        return;
    }

    pid = fork();

    // In the child, the pipe ends become stdin and stdout and the originals are closed. _exit(127)
    // reports a failed exec without running the test program's exit handlers in the child.
    if (pid == 0)
    {
        dup2 (toService[0], STDIN_FILENO);
        dup2 (fromService[1], STDOUT_FILENO);
        for (auto fd : { toService[0], toService[1], fromService[0], fromService[1] })
            close (fd);
        execv (argv[0], argv.data());
        _exit (127);
    }

    // The parent drops the ends it does not use, so closing commands gives the service end of
    // input, and reads see end of file once the service exits.
    close (toService[0]);
    close (fromService[1]);
    commands = toService[1];
    reports = fromService[0];

    // A service that has ended must not end this program when we write to it.
    std::signal (SIGPIPE, SIG_IGN);

    const auto listening = waitFor ("port");
    // atoi of an empty or non-numeric argument gives 0, which fails the check below.
    port = std::atoi (listening.c_str());
    EXPECT_GT (port, 0) << "the test service did not start";
}

TestUpdateService::~TestUpdateService()
{
    if (commands >= 0)
        close (commands); // the service ends when its input ends

    if (pid > 0)
    {
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == 0)
        {
            // Bounded: the service ends at once when its input closes.
            for (int i = 0; i < 200 && waitpid (pid, &status, WNOHANG) == 0; ++i)
                poll (nullptr, 0, 50);

            if (waitpid (pid, &status, WNOHANG) == 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
            }
        }
    }

    if (reports >= 0)
        close (reports);
}

// Hands out a buffered line if a newline is already there. Otherwise it waits up to reportWaitMs
// for more bytes and appends them; a partial line stays in pending until its newline arrives. It
// returns an empty string on time-out, end of file, a read error or a missing pipe.
std::string TestUpdateService::nextReport()
{
    for (;;)
    {
        if (const auto end = pending.find ('\n'); end != std::string::npos)
        {
            auto line = pending.substr (0, end);
            pending.erase (0, end + 1);
            return line;
        }

        if (reports < 0)
            return {};

        pollfd waiting { reports, POLLIN, 0 };
        if (poll (&waiting, 1, reportWaitMs) <= 0)
            return {};

        char buffer[4096];
        const auto got = read (reports, buffer, sizeof (buffer));
        if (got <= 0)
            return {};

        pending.append (buffer, static_cast<size_t> (got));
    }
}

std::string TestUpdateService::waitFor (const std::string& kind)
{
    for (auto report = nextReport(); ! report.empty(); report = nextReport())
    {
        const auto space = report.find (' ');
        // The kind is the text before the first space; a report with no space matches only if it
        // equals the kind as a whole, and its argument is then empty.
        if (report.substr (0, space) != kind)
            continue;

        const auto argument = space == std::string::npos ? std::string() : report.substr (space + 1);
        // Only "request" carries hex that is decoded back to bytes; "port 8443" gives "8443".
        return kind == "request" ? bytesOfHex (argument) : argument;
    }

    ADD_FAILURE() << "the test service never reported \"" << kind << "\"";
    return {};
}

void TestUpdateService::release()
{
    static const char line[] = "release\n";
    if (commands >= 0)
    {
        // sizeof minus one leaves out the array's terminating zero byte.
        EXPECT_EQ (write (commands, line, sizeof (line) - 1), static_cast<ssize_t> (sizeof (line) - 1));
    }
}

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back; if
// either call fails, 0 is returned.
int TestUpdateService::closedPort()
{
    const auto probe = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    int port = 0;
    if (bind (probe, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && getsockname (probe, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);

    close (probe); // never listened on, and now free
    return port;
}
