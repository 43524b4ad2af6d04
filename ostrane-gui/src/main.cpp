/*
 * Installs the logger, writes one start-up line and exits successfully.
 */
#include <cstdlib>

#include "ostrane_core/log.hpp"

int main() {
  ostrane_core::install_logger();
  auto log = ostrane_core::logger("ostrane_gui");
  log->info("Starting Ostrane GUI v2 - WebSocket mode");
  return EXIT_SUCCESS;
}
