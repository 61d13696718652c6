/*
 * Hands the command line to the server and returns its exit code.
 */
#include "server.h"

int main(int argc, char** argv) {
    return qbx::server::Main(argc, argv);
}
