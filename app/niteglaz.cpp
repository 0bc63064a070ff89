#include "app/application.h"

int main(int argc, char** argv) {
  return RunNiteglaz(argc, argv);
}
