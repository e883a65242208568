#include "app/start.h"

int main(int argc, char** argv) { return qorvale::start(argc, argv); }
