/*
 * Builds a command line that runs a given command in Linux namespaces made by unshare, with a
 * private home and, where possible, its own /opt, both below the scratch folder, plus an optional
 * network holding only loopback. The two static probes each try a small trial command once per
 * process and keep the answer, so wrap adds only layers this machine has been seen to create. Each
 * layer is a shell that does its setup and then execs its remaining arguments, so the layers chain
 * through one process.
 */
#include "IsolatedCommand.h"

#include "ChildCommand.h"

namespace
{
const juce::StringArray privateMountNamespace { "unshare", "--mount", "--propagation", "private", "--" };
const juce::StringArray privateNetworkNamespace { "unshare", "--net", "--" };
const juce::String loopbackUp = "ip link set lo up";

bool probeSucceeds (const juce::StringArray& command)
{
    ChildCommand probe;
    return probe.start (command) && probe.waitForProcessToFinish (10000) && probe.getExitCode() == 0;
}
} // namespace

bool IsolatedCommand::canIsolateNetwork()
{
    // A function-local static, so the probe runs once, on the first call, and later calls reuse
    // its answer.
    static const bool possible = []
    {
        juce::StringArray probeCommand (privateNetworkNamespace);
        probeCommand.addArray ({ "/bin/sh", "-c", loopbackUp });
        return probeSucceeds (probeCommand);
    }();

    return possible;
}

bool IsolatedCommand::isolatesOpt()
{
    static const bool possible = []
    {
        const auto folder = juce::File::createTempFile ("opt");
        folder.createDirectory();
        juce::StringArray probeCommand (privateMountNamespace);
        // The folder path is the argument after the script, so the script reads it as "$0".
        probeCommand.addArray ({ "/bin/sh", "-c", "mount --bind \"$0\" /opt", folder.getFullPathName() });
        const auto works = probeSucceeds (probeCommand);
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

    if (privateNetwork && canIsolateNetwork())
    {
        line.addArray (privateNetworkNamespace);
        // "sh" fills $0, so "$@" is everything appended after this layer.
        line.addArray ({ "/bin/sh", "-c", loopbackUp + " && exec \"$@\"", "sh" });
    }

    if (isolatesOpt())
    {
        line.addArray (privateMountNamespace);
        // Here $0 is the machine folder, and "$@" starts with the next layer or the command.
        line.addArray ({ "/bin/sh", "-c", "mount --bind \"$0\" /opt && exec \"$@\"", machine.getFullPathName() });
    }

    // env sets HOME and then runs the command itself, so the command sees the scratch home.
    line.addArray ({ "/usr/bin/env", "HOME=" + home.getFullPathName() });
    line.addArray (command);
    return line;
}
