#pragma once

#include <juce_core/juce_core.h>

/** A child process whose exit code tells a crash from success. juce::ChildProcess on Linux
    reports a child that a signal ended (a segfault, an abort from the heap checks, a sanitizer
    ending the process) as exit code 0, and loses the real status once it has waited for it. A
    command started through this runs under a shell that turns such an end into an ordinary exit
    code, 128 + the signal, as shells report it. */
class ChildCommand
{
public:
    /** Starts the command; false when it cannot be started. */
    bool start (const juce::StringArray& command,
                int streamFlags = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);

    bool isRunning() { return process.isRunning(); }
    juce::String readAllProcessOutput() { return process.readAllProcessOutput(); }
    bool waitForProcessToFinish (int milliseconds) { return process.waitForProcessToFinish (milliseconds); }

    /** Ends the command (the shell passes its own end on to it). */
    bool kill() { return process.kill(); }

    /** 0 only for a command that ran to its end and exited with 0. */
    int getExitCode() { return static_cast<int> (process.getExitCode()); }

    /** The command line start() hands to juce::ChildProcess. */
    static juce::StringArray reportingSignals (const juce::StringArray& command);

private:
    juce::ChildProcess process;
};
