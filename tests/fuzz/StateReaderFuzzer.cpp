#include "StateReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
/** JUCE writes a name as long as its decoded characters need, so a name that is no valid UTF-8
    can lose bytes, its terminating 0 among them, on the way out. */
bool namesAreWrittenAsTheyAre (const juce::ValueTree& tree)
{
    auto faithful = [] (const juce::Identifier& name)
    {
        const auto& text = name.toString();
        return text.getNumBytesAsUTF8() == std::strlen (text.toRawUTF8());
    };

    if (! faithful (tree.getType()))
        return false;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (! faithful (tree.getPropertyName (i)))
            return false;

    for (const auto& child : tree)
        if (! namesAreWrittenAsTheyAre (child))
            return false;

    return true;
}
} // namespace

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

    if (! tree.isValid() || ! namesAreWrittenAsTheyAre (tree))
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
