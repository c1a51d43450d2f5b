#include <string>
#include <vector>

#include "driver/main_routine.h"

int main(int argc, char** argv) {
    std::vector<std::string> parameters(argv + 1, argv + argc);
    return vortak::run_program(parameters);
}
