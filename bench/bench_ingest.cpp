// A loopback ingest service that accepts every batch at once, for commands run from outside (the
// side-by-side comparison); like a real service it keeps connections open. Prints its port on the
// first line, then serves until its standard input ends. Request bodies are not kept, so many runs
// cost it no memory.

#include <unistd.h>

#include <cstdio>

#include "fake_ingest.hpp"

int main() {
  wendlow::testing::FakeIngestServer server;
  server.set_keep_bodies(false);
  server.set_keep_alive(true);
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
