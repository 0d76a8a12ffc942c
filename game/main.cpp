// The program's entry: everything happens in run_game.
#include "game.h"

int main(int argc, char** argv) { run_game(argc, argv); }
