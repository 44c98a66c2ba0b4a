// The serving side of vlm-serve: one thread polling every connection, so that
// no client, however slow, holds the others. Files are found beneath the folder
// without following a link and sent with sendfile, a bounded chunk at a time.
#pragma once

#include <string>

namespace vlm::serve {

// Serves dir on 127.0.0.1:port (0: any free port) until SIGINT or SIGTERM,
// printing "serving DIR at http://127.0.0.1:PORT/" once listening. The two
// signals must be blocked in every thread before the call. Returns the exit
// code: 0 stopped by a signal, 1 cannot serve (message on standard error).
int Serve(const std::string& dir, int port);

}  // namespace vlm::serve
