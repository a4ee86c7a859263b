#include "IsolatedCommand.h"

namespace
{
const juce::StringArray privateMountNamespace { "unshare", "--mount", "--propagation", "private", "--" };
} // namespace

bool IsolatedCommand::isolatesOpt()
{
    static const bool possible = []
    {
        const auto folder = juce::File::createTempFile ("opt");
        folder.createDirectory();
        juce::StringArray probeCommand (privateMountNamespace);
        probeCommand.addArray ({ "/bin/sh", "-c", "mount --bind \"$0\" /opt", folder.getFullPathName() });
        juce::ChildProcess probe;
        const auto works = probe.start (probeCommand)
                        && probe.waitForProcessToFinish (10000)
                        && probe.getExitCode() == 0;
        folder.deleteRecursively();
        return works;
    }();

    return possible;
}

juce::StringArray IsolatedCommand::wrap (const juce::StringArray& command, int timeLimitSeconds) const
{
    const auto home = scratch.getChildFile ("home");
    const auto machine = machineFolder();
    home.createDirectory();
    machine.createDirectory();

    juce::StringArray line;

    if (timeLimitSeconds > 0)
        line.addArray ({ "timeout", juce::String (timeLimitSeconds) });

    if (isolatesOpt())
    {
        line.addArray (privateMountNamespace);
        line.addArray ({ "/bin/sh", "-c", "mount --bind \"$0\" /opt && exec \"$@\"", machine.getFullPathName() });
    }

    line.addArray ({ "/usr/bin/env", "HOME=" + home.getFullPathName() });
    line.addArray (command);
    return line;
}
