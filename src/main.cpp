#include <cstdio>

int main() {
  std::fputs("pathvigil: the command line and the faces are not built yet\n", stderr);
  return 1;
}
