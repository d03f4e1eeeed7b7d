// A shared library opened on first use (POSIX): the first of its names that loads, its calls found by name.
#pragma once

#include <initializer_list>
#include <string>

// The first of names that loads, or null. A loaded library stays loaded: its threads and
// handlers may still run.
void* OpenFirstLibrary(std::initializer_list<const char*> names);
// The address of a call of the library, or null when it has none of that name.
void* LibraryCall(void* library, const char* name);
// What the system said of the last opening or look-up that failed, else fallback.
std::string LibraryFailure(const char* fallback);

template <typename Call>
bool FindCall(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(LibraryCall(library, name));
    return call != nullptr;
}
