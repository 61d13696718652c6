#include "server.h"

int main(int argc, char** argv) {
    return qbxserver::Main(argc, argv);
}
