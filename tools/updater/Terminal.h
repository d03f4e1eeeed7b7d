// Whether the updater's standard streams are an interactive terminal (console).
#pragma once

bool InputIsTerminal();
bool OutputIsTerminal(bool errorStream);
// Our texts are UTF-8 (translations, names from UTF-8 catalogs): a console is set to show them
// for as long as the updater runs, and given back its code page at exit.
void ShowUtf8OnTerminal();
