// `cuadrix serve`: browser mode.
#include <iostream>

#include "cli/commands.h"
#include "host/serve.h"

namespace cuadrix::cli {

int runServe(int port) {
    host::ServeOptions options;
    options.port = port;
    return host::serveUntilSignal(options, std::cout);
}

}  // namespace cuadrix::cli
