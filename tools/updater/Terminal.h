// Whether the updater's standard streams are an interactive terminal (console).
#pragma once

bool InputIsTerminal();
bool OutputIsTerminal(bool errorStream);
