// The desktop executable: everything happens in run().
#include "shell/startup.hpp"

int main(int argc, char** argv) { return depthdeck::shell::run(argc, argv); }
