#pragma once

// Included ahead of JUCE's core, and nowhere else, on Linux (see CMakeLists.txt).
//
// JUCE's directory iterator, which its file browser and its font search list folders with,
// turns each name into a juce::String as if it were UTF-8. Other bytes make JUCE size the
// string by the characters it decodes and then copy the raw bytes into it: a lone continuation
// byte or an overlong form is written past the string's end, and a character cut short by the
// name's end is later read past it. The iterator's one readdir call becomes ours, which passes
// over such names; JUCE is left as it is everywhere else.
#include <dirent.h>

namespace kestrowave::fileaccess
{
dirent* readListableEntry (DIR* folder);
}

#define readdir ::kestrowave::fileaccess::readListableEntry
