#include <iostream>

#include "game/buildapi/cli.h"
#include "game/world/config.h"

int main(int argc, char** argv) {
    qorvale::load_config();
    return qorvale::run_buildapi(argc, argv, std::cout, std::cerr);
}
