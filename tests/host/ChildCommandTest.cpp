// The exit code of a child process, as the tests that run the plug-in host and other programs
// read it: a child that a signal ended must never pass for one that exited with 0.

#include "ChildCommand.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
struct EndCase
{
    const char* name;
    juce::StringArray command;
    int expectedExitCode;

    friend void PrintTo (const EndCase& endCase, std::ostream* out) { *out << endCase.name; }
};

// Without core files: a crash here is on purpose.
juce::StringArray shell (const juce::String& script)
{
    return { "/bin/sh", "-c", "ulimit -c 0; " + script };
}

juce::StringArray underTimeout (const juce::StringArray& command)
{
    juce::StringArray line { "timeout", "60" };
    line.addArray (command);
    return line;
}

const EndCase endCases[] = {
    { "exitsWithZero", shell ("exit 0"), 0 },
    { "exitsWithThree", shell ("exit 3"), 3 },
    { "segfaults", shell ("kill -SEGV $$"), 128 + SIGSEGV },
    { "aborts", shell ("kill -ABRT $$"), 128 + SIGABRT },
    { "isKilled", shell ("kill -KILL $$"), 128 + SIGKILL },
    // timeout, which bounds the hosted runs, ends itself by the signal that ended its command.
    { "segfaultsUnderTimeout", underTimeout (shell ("kill -SEGV $$")), 128 + SIGSEGV },
    { "exitsWithZeroUnderTimeout", underTimeout (shell ("exit 0")), 0 },
};

class ChildCommandEnd : public testing::TestWithParam<EndCase>
{
};

TEST_P (ChildCommandEnd, exitCodeTellsHowTheCommandEnded)
{
    ChildCommand child;
    ASSERT_TRUE (child.start (GetParam().command));
    child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (10000));
    EXPECT_EQ (child.getExitCode(), GetParam().expectedExitCode);
}

INSTANTIATE_TEST_SUITE_P (Ends, ChildCommandEnd, testing::ValuesIn (endCases),
                          [] (const testing::TestParamInfo<EndCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ChildCommand, argumentsReachTheCommandUnchanged)
{
    // juce::ChildProcess itself drops empty arguments.
    const juce::StringArray arguments { "two words", "$HOME", "a\"b", "'", "\\", "--", "; exit 7" };
    juce::StringArray command { "printf", "[%s]" };
    command.addArray (arguments);

    juce::String expected;
    for (const auto& argument : arguments)
        expected << "[" << argument << "]";

    ChildCommand child;
    ASSERT_TRUE (child.start (command));
    EXPECT_EQ (child.readAllProcessOutput(), expected);
    ASSERT_TRUE (child.waitForProcessToFinish (10000));
    EXPECT_EQ (child.getExitCode(), 0);
}

bool processHasEnded (int pid)
{
    // Once orphaned, it may stay a zombie until whoever adopted it waits for it.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

TEST (ChildCommand, killingItEndsTheCommandToo)
{
    TestFolders folders;
    const auto pidFile = folders.root().getChildFile ("pid");

    ChildCommand child;
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 60", pidFile.getFullPathName() }, 0));

    int pid = 0;
    for (int turn = 0; turn < 500 && pid <= 0; ++turn)
    {
        juce::Thread::sleep (10);
        pid = pidFile.loadFileAsString().trim().getIntValue();
    }

    ASSERT_GT (pid, 0) << "the command never started";
    ASSERT_TRUE (child.kill());
    ASSERT_TRUE (child.waitForProcessToFinish (10000));

    bool ended = false;
    for (int turn = 0; turn < 500 && ! ended; ++turn)
    {
        ended = processHasEnded (pid);
        if (! ended)
            juce::Thread::sleep (10);
    }

    EXPECT_TRUE (ended) << "the command outlived the process that started it";
}
} // namespace
