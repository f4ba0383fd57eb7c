#pragma once
// The debug output: a line for whoever watches the process (stderr here), never
// shown to the user. Background work reports the errors it swallows through it.
#include <string>

void DebugOutput(const std::string& text);
