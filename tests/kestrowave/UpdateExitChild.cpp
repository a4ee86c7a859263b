// Starts an update request and ends the process while it is under way, without destroying the
// notice, once the file named by its second argument exists. Prints how many requests were
// still under way when the exit handlers registered after this program's own had run.
//
//   marlune_update_exit_child <host:port> <file to wait for>

#include "kestrowave_updateNotice.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    // Registered before the notice's own handler, so it runs after it.
    std::atexit ([]
    {
        const auto line = "requests under way after the exit handlers: "
                        + std::to_string (kestrowave::UpdateNotice::requestsUnderWay()) + "\n";
        [[maybe_unused]] const auto written = ::write (STDOUT_FILENO, line.data(), line.size());
    });

    // Never destroyed: nothing but the exit abandons its request.
    static auto* const notice = new kestrowave::UpdateNotice (argv[1], "marlune", "1.2.1", [] (const juce::URL&) {},
                                                              { 60 * 60 * 1000, 60 * 60 * 1000 });
    if (! notice->isAsking())
        return 3;

    const juce::File go (juce::String::fromUTF8 (argv[2]));

    for (int i = 0; i < 6000 && ! go.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    std::exit (go.existsAsFile() ? 0 : 4);
}
