#include "StateReader.h"

#include <cstdint>
#include <cstdlib>

// Any bytes: the reading ends within the sanitizers' and the fuzzer's bounds, and a tree it
// yields writes bytes that read back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Every name read is pooled for the whole process; freed each time, the pool stays as small
    // as a plug-in's, and the fuzzer fast.
    struct PoolCleaner
    {
        ~PoolCleaner() { juce::StringPool::getGlobalPool().garbageCollect(); }
    } poolCleaner;

    const auto tree = StateReader::read (data, size);

    if (! tree.isValid())
        return 0;

    juce::MemoryOutputStream written;
    tree.writeToStream (written);

    const auto reread = StateReader::read (written.getData(), written.getDataSize());
    juce::MemoryOutputStream rewritten;
    reread.writeToStream (rewritten);

    if (written.getMemoryBlock() != rewritten.getMemoryBlock())
        std::abort();

    return 0;
}
