// `kel serve`: serves a folder over HTTP with discovery announcements until
// interrupted.
#pragma once

// Beside main(), in the global namespace, like the other command entry points.
// argv[0] is "serve". Returns the process exit status: 0 after a clean stop
// (Ctrl-C or SIGTERM), 1 when the server cannot start, 2 on a usage error.
int runServeCommand(int argc, char** argv);
