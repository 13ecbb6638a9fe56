// Runs a program with exactly the environment entries given, in order: duplicates and entries
// without "=" included, which no shell or dictionary-based launcher can express.
// Usage: spawn_env PROGRAM [ENTRY...]   (PROGRAM is started with no arguments of its own)
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: spawn_env PROGRAM [ENTRY...]\n", stderr);
    return 127;
  }
  std::vector<char*> environment(argv + 2, argv + argc);
  environment.push_back(nullptr);
  char* arguments[] = {argv[1], nullptr};
  execve(argv[1], arguments, environment.data());
  std::fprintf(stderr, "spawn_env: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
