#include "ChildCommand.h"

juce::StringArray ChildCommand::reportingSignals (const juce::StringArray& command)
{
    // The shell waits for the command instead of becoming it, and exits normally with the
    // status it saw. The command gets KILL when the shell ends, so that killing the shell
    // leaves nothing running behind.
    juce::StringArray line { "/bin/sh", "-c", "\"$@\"; exit $?", "sh", "setpriv", "--pdeathsig", "KILL", "--" };
    line.addArray (command);
    return line;
}

bool ChildCommand::start (const juce::StringArray& command, int streamFlags)
{
    return process.start (reportingSignals (command), streamFlags);
}
