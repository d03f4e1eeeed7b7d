// The updater's standard streams: whether they are a terminal (console), and standard output set aside.
#pragma once

bool InputIsTerminal();
bool OutputIsTerminal(bool errorStream);

// From now on, whatever this process (or a program it starts) writes to standard output goes
// to standard error, until RestoreStandardOutput: a document written then stands alone on it.
// The answer is RestoreStandardOutput's argument; -1 when the output could not be set aside.
int SetStandardOutputAside();
void RestoreStandardOutput(int saved);

// Our texts are UTF-8 (translations, names from UTF-8 catalogs): a console is set to show them
// for as long as the updater runs, and given back its code page at exit.
void ShowUtf8OnTerminal();
