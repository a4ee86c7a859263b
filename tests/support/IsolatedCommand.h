#pragma once

#include <juce_core/juce_core.h>

/** The plug-in's machine-wide folder is /opt, where a plug-in run as root creates its preset
    folders: a command run through this gets an empty /opt of its own (where the machine lets
    us) and a private home, both below a scratch folder. */
class IsolatedCommand
{
public:
    explicit IsolatedCommand (juce::File scratchFolder) : scratch (std::move (scratchFolder)) {}

    /** Whether the command really gets an /opt of its own. */
    static bool isolatesOpt();

    /** Whether a command can get a network of its own: a loopback interface and nothing else. */
    static bool canIsolateNetwork();

    /** From now on, wrapped commands get a network of their own (where canIsolateNetwork()):
        whatever they ask of 127.0.0.1, only that network answers. */
    IsolatedCommand& withPrivateNetwork() { privateNetwork = true; return *this; }

    /** With a time limit (seconds) the command runs under timeout, a process of its own; with 0
        every step execs the next, so the command keeps the process that was started and ending
        that process ends the command. */
    juce::StringArray wrap (const juce::StringArray& command, int timeLimitSeconds) const;

    /** The folder the command sees as /opt. */
    juce::File machineFolder() const { return scratch.getChildFile ("machine"); }

    /** What timeout answers when it had to end the command. */
    static constexpr int timedOutExitCode = 124;

private:
    juce::File scratch;
    bool privateNetwork = false;
};
