#pragma once

namespace velkor {
// The program: prepares the process, builds the shared state, serves the front end and runs
// the command thread until the program ends. Returns the exit code.
int run(int argc, char** argv);
}  // namespace velkor
