// POSIX locks a file, not a name: there is nothing to hold.
#include "tests/support/NameHolder.h"

NameHolder::~NameHolder() = default;

bool NameHolder::Hold(const std::string&) { return false; }
